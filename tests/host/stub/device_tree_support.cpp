#include "tests/host/stub/device_tree_support.h"

#include <libfdt.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/host/tree_bytes.h"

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

std::vector<uint8_t> with_looping_property(std::vector<uint8_t> tree) {
  const int property = fdt_first_property_offset(tree.data(), 0);
  check(property, "the root's first property");
  store_be32(tree.data() + fdt_off_dt_struct(tree.data()) + property + offsetof(struct fdt_property, len), 0xfffffff4);
  return tree;
}

std::vector<uint8_t> as_version_16(std::vector<uint8_t> tree) {
  store_be32(tree.data() + offsetof(fdt_header, version), 16);
  return tree;
}

std::vector<uint8_t> without_reservation_terminator(std::vector<uint8_t> tree) {
  const uint32_t end = (fdt_totalsize(tree.data()) + 7) & ~7u;  // the block's alignment
  const uint32_t entry[] = {0, 0x40000000, 0, 0x1000};  // address and size, big-endian halves
  tree.resize(end + sizeof entry);
  for (size_t i = 0; i < 4; ++i) store_be32(tree.data() + end + 4 * i, entry[i]);
  store_be32(tree.data() + offsetof(fdt_header, totalsize), end + sizeof entry);
  store_be32(tree.data() + offsetof(fdt_header, off_mem_rsvmap), end);
  return tree;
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
