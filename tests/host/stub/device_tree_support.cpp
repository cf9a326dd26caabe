#include "tests/host/stub/device_tree_support.h"

#include <libfdt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace stub_test {

namespace {

void check(int result, const char *what) {
  if (result < 0) {
    std::fprintf(stderr, "test tree: %s failed with %d\n", what, result);
    std::abort();
  }
}

int node(const void *tree, const char *path) {
  const int offset = fdt_path_offset(tree, path);
  check(offset, path);
  return offset;
}

uint64_t big_endian(const std::vector<uint8_t> &bytes) {
  uint64_t value = 0;
  for (uint8_t b : bytes) value = (value << 8) | b;
  return value;
}

}  // namespace

std::vector<uint8_t> build_tree(const std::function<void(void *tree)> &edit, uint32_t capacity) {
  std::vector<uint64_t> storage((capacity + 7) / 8);
  void *tree = storage.data();
  check(fdt_create_empty_tree(tree, static_cast<int>(capacity)), "fdt_create_empty_tree");
  if (edit) edit(tree);
  check(fdt_pack(tree), "fdt_pack");
  const auto *bytes = static_cast<const uint8_t *>(tree);
  return {bytes, bytes + fdt_totalsize(tree)};
}

std::optional<std::vector<uint8_t>> property(const void *tree, const char *path, const char *name) {
  const int offset = fdt_path_offset(tree, path);
  if (offset < 0) return std::nullopt;
  int length = 0;
  const auto *value = static_cast<const uint8_t *>(fdt_getprop(tree, offset, name, &length));
  if (value == nullptr) return std::nullopt;
  return std::vector<uint8_t>(value, value + length);
}

std::optional<uint64_t> property_u64(const void *tree, const char *path, const char *name) {
  const auto bytes = property(tree, path, name);
  if (!bytes || bytes->size() != 8) return std::nullopt;
  return big_endian(*bytes);
}

std::optional<uint32_t> property_u32(const void *tree, const char *path, const char *name) {
  const auto bytes = property(tree, path, name);
  if (!bytes || bytes->size() != 4) return std::nullopt;
  return static_cast<uint32_t>(big_endian(*bytes));
}

std::optional<std::string> property_string(const void *tree, const char *path, const char *name) {
  const auto bytes = property(tree, path, name);
  if (!bytes || bytes->empty() || bytes->back() != 0) return std::nullopt;
  return std::string(bytes->begin(), bytes->end() - 1);
}

void set_u32(void *tree, const char *path, const char *name, uint32_t value) {
  check(fdt_setprop_u32(tree, node(tree, path), name, value), name);
}

void set_u64(void *tree, const char *path, const char *name, uint64_t value) {
  check(fdt_setprop_u64(tree, node(tree, path), name, value), name);
}

void set_string(void *tree, const char *path, const char *name, const char *value) {
  check(fdt_setprop_string(tree, node(tree, path), name, value), name);
}

int add_node(void *tree, const char *parent, const char *name) {
  const int offset = fdt_add_subnode(tree, node(tree, parent), name);
  check(offset, name);
  return offset;
}

}  // namespace stub_test

// libfdt's bounded-string check reports through the image's fatal-report
// routine, which the stub's tests do not link: here a report ends the run.
extern "C" [[noreturn]] void report_buffer_overflow(const char *routine) {
  std::fprintf(stderr, "libfdt: buffer overflow detected in %s\n", routine);
  std::abort();
}
