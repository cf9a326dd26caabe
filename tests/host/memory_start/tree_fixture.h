// A tree compiled by dtc from trees/NAME.dts, loaded 8-byte aligned as a
// boot loader must place it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "tests/host/tree_bytes.h"

// Reads a whole compiled tree into storage of its own; edits made through bytes() show in data(),
// while copy() returns a separate vector.
class tree {
  public:
    explicit tree(std::string_view name) {
        const std::string path = std::string{TOVIX_MEMORY_START_TREES} + "/" + std::string{name} + ".dtb";
        std::ifstream file{path, std::ios::binary};
        const std::vector<char> bytes{std::istreambuf_iterator<char>{file}, {}};
        // Marks the test failed but does not leave the constructor, so the tree stays empty with
        // size 0.
        if (bytes.empty()) ADD_FAILURE() << "cannot read " << path;
        // Rounds up to whole words: 13 bytes take 2 words, and size_ leaves out the 3 zero bytes
        // behind them.
        words_.resize((bytes.size() + 7) / 8);
        std::memcpy(words_.data(), bytes.data(), bytes.size());
        size_ = bytes.size();
    }

    const void *data() const { return words_.data(); }
    unsigned char *bytes() { return reinterpret_cast<unsigned char *>(words_.data()); }
    size_t size() const { return size_; }
    std::vector<uint8_t> copy() const {
        const auto *first = reinterpret_cast<const uint8_t *>(words_.data());
        return {first, first + size_};
    }

  private:
    // The 64-bit elements give the blob its alignment.
    std::vector<uint64_t> words_;
    size_t size_ = 0;
};
