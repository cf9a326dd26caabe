// A volume in the test firmware: the Simple File System protocol on a new
// handle of the handle database (Protocols), made the running image's
// DeviceHandle, with the File protocol on its root directory and files, as
// the UEFI specification describes them for a read-only volume. Paths are
// UTF-16 with '\' between components, relative to the directory opened from
// or absolute with a leading '\'; "." and ".." name the directory itself and
// its parent; names compare without regard to ASCII case, as on FAT.
//
// Each file can fail on demand: Open, GetInfo or a given Read returns a
// status of the test's choosing, Read can deliver fewer bytes than asked,
// or report success with no bytes before the end (a faulty driver).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stub/efi.h"

namespace test_firmware {

class Protocols;
class TestFirmware;

class FileSystem {
 public:
  struct File {
    std::vector<uint8_t> contents;
    efi::Status open_status = efi::Status::SUCCESS;
    efi::Status info_status = efi::Status::SUCCESS;
    efi::Status read_status = efi::Status::SUCCESS;  // returned by Read number read_fails_at
    uint32_t read_fails_at = 1;
    uint32_t read_chunk = 0;         // most bytes one Read delivers; 0: as many as asked
    uint32_t empty_read_at = 0;      // Read number that reports success with no bytes; 0: none
    std::optional<uint64_t> reported_size;  // FileSize in GetInfo instead of the contents' size
  };

  FileSystem(TestFirmware &firmware, Protocols &protocols);
  ~FileSystem();
  FileSystem(const FileSystem &) = delete;
  FileSystem &operator=(const FileSystem &) = delete;

  efi::Handle handle() const { return handle_; }
  // Adds a file (and the directories on its path) at an absolute path.
  File &add(const std::u16string &path, std::vector<uint8_t> contents);

  // The names as Open received them, in order.
  const std::vector<std::u16string> &opened_names() const { return opened_names_; }
  // File handles opened (the root from OpenVolume included) and not closed.
  size_t open_handles() const;

  struct Record {
    efi::SimpleFileSystemProtocol protocol;  // first, so that the protocol finds its volume
    FileSystem *volume;
  };
  struct Opened {
    efi::FileProtocol protocol;  // first, so that the protocol finds its handle
    FileSystem *volume;
    std::u16string path;  // absolute, components in stored case, "" for the root
    bool directory;
    File *file;
    uint64_t position = 0;
    uint32_t reads = 0;
    bool open = true;
  };

  // Services
  efi::Status open_volume(efi::FileProtocol **root);
  efi::Status open(Opened &from, efi::FileProtocol **new_handle, const efi::Char16 *name, uint64_t mode,
                   uint64_t attributes);
  efi::Status close(Opened &handle);
  efi::Status read(Opened &handle, efi::Uintn *buffer_size, void *buffer);
  efi::Status get_info(Opened &handle, const efi::Guid *type, efi::Uintn *buffer_size, void *buffer);

 private:
  struct Entry {
    std::u16string path;  // absolute, without a leading '\'
    bool directory;
    std::unique_ptr<File> file;
  };
  Entry *find(const std::u16string &path);
  Opened &new_handle(const Entry *entry);

  TestFirmware &firmware_;
  efi::LoadedImageProtocol &image_;
  efi::Handle previous_device_;
  efi::Handle handle_;
  Record record_;
  std::vector<Entry> entries_;
  std::vector<std::unique_ptr<Opened>> handles_;
  std::vector<std::u16string> opened_names_;
};

}  // namespace test_firmware
