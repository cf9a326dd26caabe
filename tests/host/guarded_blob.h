// A blob that ends where memory nobody may read begins: a read past its end,
// up to 2 GiB past it, faults at once instead of finding whatever lies
// there. The blob starts 8-byte aligned, as a tree must.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

class guarded_blob {
  public:
    // Further than any offset a tree's header can name (its words are taken
    // as int by libfdt), and a page more.
    static constexpr size_t guard_size = size_t{0x80000000} + 0x1000;

    // The bytes, followed by zero bytes up to a multiple of 8.
    explicit guarded_blob(const std::vector<uint8_t> &bytes) : size_{(bytes.size() + 7) & ~size_t{7}} {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        readable_ = (size_ + page - 1) / page * page;
        void *area = mmap(nullptr, readable_ + guard_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                          -1, 0);
        if (area == MAP_FAILED || (readable_ != 0 && mprotect(area, readable_, PROT_READ | PROT_WRITE) != 0))
            std::abort();
        area_ = static_cast<uint8_t *>(area);
        if (!bytes.empty()) std::memcpy(end() - size_, bytes.data(), bytes.size());
    }
    ~guarded_blob() { munmap(area_, readable_ + guard_size); }
    guarded_blob(const guarded_blob &) = delete;
    guarded_blob &operator=(const guarded_blob &) = delete;

    uint8_t *data() { return end() - size_; }
    size_t size() const { return size_; }
    // The first byte that faults.
    uint8_t *end() { return area_ + readable_; }

  private:
    size_t size_;
    size_t readable_ = 0;
    uint8_t *area_ = nullptr;
};
