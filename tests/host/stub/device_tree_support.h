// Device trees for the stub's tests, built with libfdt at run time, and
// readers for what the stub wrote into them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace stub_test {

// A packed tree: an empty one (as fdt_create_empty_tree makes it) in a
// buffer of capacity bytes, after edit ran on it.
std::vector<uint8_t> build_tree(const std::function<void(void *tree)> &edit = {}, uint32_t capacity = 0x10000);

// Trees that pass libfdt's header check but that its walks could not get
// through: the root's first property (the tree needs one) with a length word
// of -12, which makes it its own successor; the tree as version 16, whose
// tags even fdt_open_into walks to find the structure's size; and the
// memory-reservation block moved to the tree's end without its terminating
// entry.
std::vector<uint8_t> with_looping_property(std::vector<uint8_t> tree);
std::vector<uint8_t> as_version_16(std::vector<uint8_t> tree);
std::vector<uint8_t> without_reservation_terminator(std::vector<uint8_t> tree);

// The bytes of the property at path, or nothing.
std::optional<std::vector<uint8_t>> property(const void *tree, const char *path, const char *name);
std::optional<uint64_t> property_u64(const void *tree, const char *path, const char *name);
std::optional<uint32_t> property_u32(const void *tree, const char *path, const char *name);
std::optional<std::string> property_string(const void *tree, const char *path, const char *name);

// Writes that must succeed while a test builds its tree.
void set_u32(void *tree, const char *path, const char *name, uint32_t value);
void set_u64(void *tree, const char *path, const char *name, uint64_t value);
void set_string(void *tree, const char *path, const char *name, const char *value);
int add_node(void *tree, const char *parent, const char *name);

}  // namespace stub_test
