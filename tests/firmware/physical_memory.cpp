/*
 * Reserves host memory at fixed addresses for the lifetime of the object. The constructor maps the
 * spans one by one and records them in mapped_, which the destructor uses to unmap them and backs
 * uses to answer range queries.
 */
#include "tests/firmware/physical_memory.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace test_firmware {

PhysicalMemory::PhysicalMemory(const std::vector<Span> &spans) {
  for (const Span &span : spans) {
    void *wanted = reinterpret_cast<void *>(static_cast<uintptr_t>(span.start));
    const size_t length = span.end - span.start;
    // MAP_FIXED_NOREPLACE makes the call fail where plain MAP_FIXED would silently replace
    // mappings the process already uses.
    void *got = mmap(wanted, length, PROT_READ | PROT_WRITE,
                     MAP_FIXED_NOREPLACE | MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (got != wanted) {
      // Kernels before 4.17 take MAP_FIXED_NOREPLACE as a hint and map elsewhere.
      const int error = got == MAP_FAILED ? errno : EEXIST;
      // The error was saved first because munmap may change errno.
      if (got != MAP_FAILED) munmap(got, length);
      std::fprintf(stderr,
                   "test firmware: cannot place physical memory 0x%llx-0x%llx at its own address in this "
                   "process: %s\n",
                   static_cast<unsigned long long>(span.start), static_cast<unsigned long long>(span.end - 1),
                   std::strerror(error));
      std::abort();
    }
    mapped_.push_back(span);
  }
}

PhysicalMemory::~PhysicalMemory() {
  for (const Span &span : mapped_)
    munmap(reinterpret_cast<void *>(static_cast<uintptr_t>(span.start)), span.end - span.start);
}

// The range must lie within a single span: one that crosses from a span into an adjacent one is
// not backed.
bool PhysicalMemory::backs(uint64_t start, uint64_t end) const {
  for (const Span &span : mapped_)
    if (start >= span.start && end <= span.end) return true;
  return false;
}

}  // namespace test_firmware
