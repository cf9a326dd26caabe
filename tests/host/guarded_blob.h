// Blobs that end where memory nobody may read begins: a read past a blob's
// end, up to 2 GiB past it, faults at once instead of finding whatever lies
// there. Blobs start 8-byte aligned, as a tree must.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

// Room for one blob at a time, before the guard.
class guarded_region {
  public:
    // Further than any offset a tree's header can name (libfdt takes its
    // words as int), and a page more.
    static constexpr size_t guard_size = size_t{0x80000000} + 0x1000;

    // capacity: the most bytes a blob and what follows it take.
    explicit guarded_region(size_t capacity) : readable_{(capacity + page - 1) / page * page} {
        void *area = mmap(nullptr, readable_ + guard_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                          -1, 0);
        if (area == MAP_FAILED || (readable_ != 0 && mprotect(area, readable_, PROT_READ | PROT_WRITE) != 0))
            std::abort();
        area_ = static_cast<uint8_t *>(area);
    }
    ~guarded_region() { munmap(area_, readable_ + guard_size); }
    guarded_region(const guarded_region &) = delete;
    guarded_region &operator=(const guarded_region &) = delete;

    // The bytes, followed by zero bytes up to extent (a multiple of 8 that
    // is at least size and at most the capacity), placed to end where the
    // guard begins. Apart from the blob placed last the region is all zero,
    // so only that blob needs clearing.
    uint8_t *place(const uint8_t *bytes, size_t size, size_t extent) {
        if (last_size_ != 0) std::memset(last_, 0, last_size_);
        last_ = guard() - extent;
        last_size_ = size;
        if (size != 0) std::memcpy(last_, bytes, size);
        return last_;
    }

    // The first byte that faults.
    uint8_t *guard() { return area_ + readable_; }

  private:
    static constexpr size_t page = 0x1000;
    size_t readable_;
    uint8_t *area_ = nullptr;
    uint8_t *last_ = nullptr;
    size_t last_size_ = 0;
};

// One blob before its own guard: the bytes, followed by zero bytes up to a
// multiple of 8.
class guarded_blob {
  public:
    explicit guarded_blob(const std::vector<uint8_t> &bytes)
        : size_{(bytes.size() + 7) & ~size_t{7}},
          region_{size_},
          data_{region_.place(bytes.data(), bytes.size(), size_)} {}

    uint8_t *data() { return data_; }
    size_t size() const { return size_; }
    uint8_t *end() { return region_.guard(); }

  private:
    size_t size_;
    guarded_region region_;
    uint8_t *data_;
};
