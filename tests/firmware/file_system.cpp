#include "tests/firmware/file_system.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/firmware/protocols.h"
#include "tests/firmware/test_firmware.h"
#include "tests/firmware/unimplemented.h"

namespace test_firmware {

namespace {

using efi::Status;
using Opened = FileSystem::Opened;

Opened *opened(efi::FileProtocol *self) { return reinterpret_cast<Opened *>(self); }

Status open_volume(efi::SimpleFileSystemProtocol *self, efi::FileProtocol **root) {
  if (auto injected = TestFirmware::current().calls().enter(Service::SIMPLE_FILE_SYSTEM_OPEN_VOLUME)) return *injected;
  if (self == nullptr || root == nullptr) return Status::INVALID_PARAMETER;
  return reinterpret_cast<FileSystem::Record *>(self)->volume->open_volume(root);
}

Status file_open(efi::FileProtocol *self, efi::FileProtocol **new_handle, const efi::Char16 *name, uint64_t mode,
                 uint64_t attributes) {
  if (auto injected = TestFirmware::current().calls().enter(Service::FILE_OPEN)) return *injected;
  if (self == nullptr) return Status::INVALID_PARAMETER;
  return opened(self)->volume->open(*opened(self), new_handle, name, mode, attributes);
}

Status file_close(efi::FileProtocol *self) {
  if (auto injected = TestFirmware::current().calls().enter(Service::FILE_CLOSE)) return *injected;
  if (self == nullptr) return Status::INVALID_PARAMETER;
  return opened(self)->volume->close(*opened(self));
}

Status file_read(efi::FileProtocol *self, efi::Uintn *buffer_size, void *buffer) {
  if (auto injected = TestFirmware::current().calls().enter(Service::FILE_READ)) return *injected;
  if (self == nullptr) return Status::INVALID_PARAMETER;
  return opened(self)->volume->read(*opened(self), buffer_size, buffer);
}

Status file_get_info(efi::FileProtocol *self, const efi::Guid *type, efi::Uintn *buffer_size, void *buffer) {
  if (auto injected = TestFirmware::current().calls().enter(Service::FILE_GET_INFO)) return *injected;
  if (self == nullptr) return Status::INVALID_PARAMETER;
  return opened(self)->volume->get_info(*opened(self), type, buffer_size, buffer);
}

char16_t fold(char16_t unit) { return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 0x20) : unit; }

bool same_name(const std::u16string &a, const std::u16string &b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
           return fold(x) == fold(y);
         });
}

std::vector<std::u16string> components(const std::u16string &path) {
  std::vector<std::u16string> parts;
  std::u16string part;
  for (char16_t unit : path) {
    if (unit == u'\\') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += unit;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

std::u16string join(const std::vector<std::u16string> &parts) {
  std::u16string path;
  for (const std::u16string &part : parts) path += (path.empty() ? u"" : u"\\") + part;
  return path;
}

}  // namespace

FileSystem::FileSystem(TestFirmware &firmware, Protocols &protocols)
    : firmware_(firmware), image_(firmware.loaded_image()), previous_device_(image_.device_handle) {
  record_.protocol.revision = 0x00010000;
  record_.protocol.open_volume = test_firmware::open_volume;
  record_.volume = this;
  handle_ = protocols.add_handle();
  protocols.install(handle_, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &record_.protocol);
  entries_.push_back({u"", true, nullptr});
  image_.device_handle = handle_;
}

FileSystem::~FileSystem() { image_.device_handle = previous_device_; }

FileSystem::File &FileSystem::add(const std::u16string &path, std::vector<uint8_t> contents) {
  const std::vector<std::u16string> parts = components(path);
  if (parts.empty()) {
    std::fprintf(stderr, "test firmware: a file needs a name\n");
    std::abort();
  }
  for (size_t n = 1; n < parts.size(); ++n) {
    const std::u16string directory = join({parts.begin(), parts.begin() + n});
    if (find(directory) == nullptr) entries_.push_back({directory, true, nullptr});
  }
  auto file = std::make_unique<File>();
  file->contents = std::move(contents);
  entries_.push_back({join(parts), false, std::move(file)});
  return *entries_.back().file;
}

FileSystem::Entry *FileSystem::find(const std::u16string &path) {
  for (Entry &entry : entries_)
    if (same_name(entry.path, path)) return &entry;
  return nullptr;
}

size_t FileSystem::open_handles() const {
  return std::count_if(handles_.begin(), handles_.end(), [](const auto &h) { return h->open; });
}

Opened &FileSystem::new_handle(const Entry *entry) {
  auto handle = std::make_unique<Opened>();
  efi::FileProtocol &p = handle->protocol;
  p.revision = 0x00010000;
  p.open = file_open;
  p.close = file_close;
  p.read = file_read;
  p.get_info = file_get_info;
  leave_unimplemented<Service::FILE_OTHER>(p.delete_file);
  leave_unimplemented<Service::FILE_OTHER>(p.write);
  leave_unimplemented<Service::FILE_OTHER>(p.get_position);
  leave_unimplemented<Service::FILE_OTHER>(p.set_position);
  leave_unimplemented<Service::FILE_OTHER>(p.set_info);
  leave_unimplemented<Service::FILE_OTHER>(p.flush);
  leave_unimplemented<Service::FILE_OTHER>(p.open_ex);
  leave_unimplemented<Service::FILE_OTHER>(p.read_ex);
  leave_unimplemented<Service::FILE_OTHER>(p.write_ex);
  leave_unimplemented<Service::FILE_OTHER>(p.flush_ex);
  handle->volume = this;
  handle->path = entry->path;
  handle->directory = entry->directory;
  handle->file = entry->file.get();
  handles_.push_back(std::move(handle));
  return *handles_.back();
}

Status FileSystem::open_volume(efi::FileProtocol **root) {
  *root = &new_handle(&entries_.front()).protocol;
  return Status::SUCCESS;
}

Status FileSystem::open(Opened &from, efi::FileProtocol **new_handle_out, const efi::Char16 *name, uint64_t mode,
                        uint64_t) {
  if (!from.open) {
    std::fprintf(stderr, "test firmware: Open on a closed file handle\n");
    std::abort();
  }
  if (new_handle_out == nullptr || name == nullptr) return Status::INVALID_PARAMETER;
  const std::u16string text(name);
  opened_names_.push_back(text);
  if (mode != efi::FILE_MODE_READ && mode != (efi::FILE_MODE_READ | efi::FILE_MODE_WRITE) &&
      mode != (efi::FILE_MODE_READ | efi::FILE_MODE_WRITE | efi::FILE_MODE_CREATE))
    return Status::INVALID_PARAMETER;
  if (!from.directory) return Status::INVALID_PARAMETER;

  // From the root for an absolute path, else from the directory opened from.
  std::vector<std::u16string> where = text.starts_with(u"\\") ? std::vector<std::u16string>{} : components(from.path);
  for (const std::u16string &part : components(text)) {
    if (part == u".") continue;
    if (part == u"..") {
      if (where.empty()) return Status::NOT_FOUND;
      where.pop_back();
      continue;
    }
    where.push_back(part);
  }
  const Entry *entry = find(join(where));
  if (entry == nullptr) return (mode & efi::FILE_MODE_CREATE) != 0 ? Status::WRITE_PROTECTED : Status::NOT_FOUND;
  if (entry->file != nullptr && entry->file->open_status != Status::SUCCESS) return entry->file->open_status;
  if ((mode & efi::FILE_MODE_WRITE) != 0) return Status::WRITE_PROTECTED;
  *new_handle_out = &new_handle(entry).protocol;
  return Status::SUCCESS;
}

Status FileSystem::close(Opened &handle) {
  if (!handle.open) {
    std::fprintf(stderr, "test firmware: Close of a file handle closed before\n");
    std::abort();
  }
  handle.open = false;
  return Status::SUCCESS;
}

Status FileSystem::read(Opened &handle, efi::Uintn *buffer_size, void *buffer) {
  if (!handle.open) {
    std::fprintf(stderr, "test firmware: Read of a closed file handle\n");
    std::abort();
  }
  if (handle.directory) {
    std::fprintf(stderr, "test firmware: Read of a directory is not implemented\n");
    std::abort();
  }
  if (buffer_size == nullptr) return Status::INVALID_PARAMETER;
  File &file = *handle.file;
  const uint32_t number = ++handle.reads;
  if (number == file.read_fails_at && file.read_status != Status::SUCCESS) return file.read_status;
  const uint64_t size = file.contents.size();
  if (handle.position > size) return Status::DEVICE_ERROR;
  if (number == file.empty_read_at) {
    *buffer_size = 0;
    return Status::SUCCESS;
  }
  uint64_t count = std::min<uint64_t>(*buffer_size, size - handle.position);
  if (file.read_chunk != 0) count = std::min<uint64_t>(count, file.read_chunk);
  if (count != 0 && buffer == nullptr) return Status::INVALID_PARAMETER;
  if (count != 0) std::memcpy(buffer, file.contents.data() + handle.position, count);
  handle.position += count;
  *buffer_size = count;
  return Status::SUCCESS;
}

Status FileSystem::get_info(Opened &handle, const efi::Guid *type, efi::Uintn *buffer_size, void *buffer) {
  if (!handle.open) {
    std::fprintf(stderr, "test firmware: GetInfo of a closed file handle\n");
    std::abort();
  }
  if (type == nullptr || buffer_size == nullptr) return Status::INVALID_PARAMETER;
  if (*type != EFI_FILE_INFO_ID) return Status::UNSUPPORTED;
  if (handle.file != nullptr && handle.file->info_status != Status::SUCCESS) return handle.file->info_status;

  const std::vector<std::u16string> parts = components(handle.path);
  const std::u16string name = parts.empty() ? u"" : parts.back();
  const size_t head = offsetof(efi::FileInfo, file_name);
  const size_t needed = head + (name.size() + 1) * sizeof(char16_t);
  if (*buffer_size < needed) {
    *buffer_size = needed;
    return Status::BUFFER_TOO_SMALL;
  }
  if (buffer == nullptr) return Status::INVALID_PARAMETER;
  efi::FileInfo info{};
  info.size = needed;
  if (handle.file != nullptr)
    info.file_size = handle.file->reported_size.value_or(handle.file->contents.size());
  info.physical_size = (info.file_size + 511) / 512 * 512;
  info.attribute = efi::FILE_READ_ONLY | (handle.directory ? efi::FILE_DIRECTORY : efi::FILE_ARCHIVE);
  std::memcpy(buffer, &info, head);
  std::memcpy(static_cast<uint8_t *>(buffer) + head, name.c_str(), (name.size() + 1) * sizeof(char16_t));
  *buffer_size = needed;
  return Status::SUCCESS;
}

}  // namespace test_firmware
