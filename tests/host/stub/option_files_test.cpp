// Device-tree files named by "dtb=" in the load options, against the test
// firmware's handle database, a volume on the image's device and its pages.
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stub/efi.h"
#include "stub/memory_services.h"
#include "stub/option_files.h"
#include "tests/firmware/file_system.h"
#include "tests/firmware/protocols.h"
#include "tests/host/stub/memory_test_support.h"

namespace {

using efi::Status;
using stub_test::MemoryTest;
using test_firmware::FileSystem;
using test_firmware::Injection;
using test_firmware::Region;
using test_firmware::Service;

constexpr uint32_t UNTOUCHED = 0xdeadbeef;
constexpr uint32_t ANYWHERE = 0xffffffff;

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 8));
  return bytes;
}

class OptionFiles : public MemoryTest {
 protected:
  OptionFiles()
      : protocols(std::make_unique<test_firmware::Protocols>(firmware)),
        volume(std::make_unique<FileSystem>(firmware, *protocols)) {}

  struct Result {
    Status status;
    uint32_t address = UNTOUCHED;
    uint32_t size = UNTOUCHED;
  };

  Result load(const std::u16string &options, uint32_t soft = ANYWHERE, uint32_t hard = ANYWHERE) {
    firmware.set_load_options(options);
    Result r;
    r.status = stub::load_option_files(&firmware.loaded_image(), u"dtb=", 8, soft, hard, &r.address, &r.size);
    return r;
  }

  // Nothing of the call is left: no page, no pool block, no open file.
  void expect_nothing_left(size_t pool_before = 0) {
    EXPECT_EQ(map->allocated_pages(), 0u);
    EXPECT_EQ(firmware.pool().live_blocks(), pool_before);
    EXPECT_EQ(volume->open_handles(), 0u);
  }

  std::unique_ptr<test_firmware::Protocols> protocols;
  std::unique_ptr<FileSystem> volume;
};

TEST_F(OptionFiles, WithoutTheOptionNothingIsOpenedOrAllocated) {
  const std::u16string cases[] = {
      u"",
      u"root=disk0 quiet",
      u"quiet dtb",      // a prefix of the option only
      u"quiet dtb=",     // the option as the very last units names nothing
      u"initrd=dtb",
  };
  for (const std::u16string &options : cases) {
    const Result r = load(options);
    EXPECT_EQ(r.status, Status::SUCCESS);
    EXPECT_EQ(r.address, 0u);
    EXPECT_EQ(r.size, 0u);
  }
  EXPECT_EQ(calls(Service::HANDLE_PROTOCOL), 0u);
  EXPECT_EQ(calls(Service::SIMPLE_FILE_SYSTEM_OPEN_VOLUME), 0u);
  EXPECT_EQ(calls(Service::ALLOCATE_PAGES), 0u);
  EXPECT_EQ(console(), "");
}

TEST_F(OptionFiles, LoadsOneFileIntoWholePagesAndClosesEverything) {
  const std::vector<uint8_t> contents = pattern(5000, 1);
  volume->add(u"\\board.dtb", contents);

  const Result r = load(u"console=serial0 dtb=board.dtb quiet");
  ASSERT_EQ(r.status, Status::SUCCESS);
  EXPECT_EQ(r.size, 5000u);
  EXPECT_EQ(r.address % efi::PAGE_SIZE, 0u);
  EXPECT_EQ(map->allocated_pages(), 2u);
  EXPECT_EQ(map->type_at(r.address), efi::MemoryType::LOADER_DATA);
  EXPECT_EQ(std::memcmp(at(r.address), contents.data(), contents.size()), 0);
  EXPECT_EQ(volume->opened_names(), std::vector<std::u16string>{u"board.dtb"});
  EXPECT_EQ(volume->open_handles(), 0u);
  EXPECT_EQ(console(), "");
}

TEST_F(OptionFiles, NamesAreTakenAsTheFirmwarePassedThemWithSeparatorsMadeBackslashes) {
  struct Case {
    std::u16string options;
    std::u16string opened;
    Status status = Status::SUCCESS;
  };
  const Case cases[] = {
      {u"dtb=a.dtb", u"a.dtb"},
      {u"dtb=/boot/a.dtb", u"boot\\a.dtb"},
      {u"dtb=\\/\\boot/dtbs\\a.dtb quiet", u"boot\\dtbs\\a.dtb"},
      {u"dtb=boot//a.dtb", u"boot\\\\a.dtb"},
      {u"dtb=a.dtb\nquiet", u"a.dtb"},
      {std::u16string(u"dtb=a.dtb\0quiet", 15), u"a.dtb"},
      {u"xdtb=a.dtb", u"a.dtb"},  // found inside a longer word
      // An empty name goes to Open unchanged, and opens the root directory.
      {u"dtb= quiet", u"", Status::LOAD_ERROR},
  };
  volume->add(u"\\a.dtb", pattern(10, 1));
  volume->add(u"\\boot\\a.dtb", pattern(10, 2));
  volume->add(u"\\boot\\dtbs\\a.dtb", pattern(10, 3));
  for (const Case &c : cases) {
    const size_t before = volume->opened_names().size();
    const Result r = load(c.options);
    ASSERT_EQ(volume->opened_names().size(), before + 1);
    EXPECT_EQ(volume->opened_names().back(), c.opened);
    EXPECT_EQ(r.status, c.status);
    if (r.size != 0) stub::free_pages_sized(r.size, r.address);
  }
  expect_nothing_left();
}

TEST_F(OptionFiles, ADirectoryIsAFailedRead) {
  // Its Read would give directory entries as file data. An empty name opens
  // the root directory.
  volume->add(u"\\first.dtb", pattern(3000, 1));
  volume->add(u"\\sub\\inner.dtb", pattern(10, 2));
  for (const char16_t *options : {u"dtb=first.dtb dtb=sub", u"dtb=sub/", u"dtb= quiet", u"dtb=first.dtb dtb=."}) {
    firmware.con_out().clear();
    const Result r = load(options);
    EXPECT_EQ(r.status, Status::LOAD_ERROR);
    EXPECT_EQ(r.address, UNTOUCHED);
    EXPECT_EQ(r.size, UNTOUCHED);
    EXPECT_EQ(console(), "EFI stub: ERROR: Failed to read file\r\n");
    expect_nothing_left();
  }
  EXPECT_EQ(calls(Service::FILE_READ), 2u) << "only first.dtb is read, once in each of two loads";
}

TEST_F(OptionFiles, ALongNameIsCutAfter255UnitsAndTheSearchGoesOnFromThere) {
  const std::u16string long_name(255, u'n');
  volume->add(u"\\" + long_name, pattern(3, 1));
  volume->add(u"\\b", pattern(4, 2));

  const Result r = load(u"dtb=" + long_name + u"dtb=b");
  ASSERT_EQ(r.status, Status::SUCCESS);
  EXPECT_EQ(volume->opened_names(), (std::vector<std::u16string>{long_name, u"b"}));
  EXPECT_EQ(r.size, 7u);
}

TEST_F(OptionFiles, SeveralFilesLieBackToBackInOneBlock) {
  const std::vector<uint8_t> one = pattern(4000, 1), two = pattern(300, 2), three = pattern(5, 3);
  volume->add(u"\\one.dtb", one);
  volume->add(u"\\dir\\two.dtb", two);
  volume->add(u"\\three.dtb", three);

  const Result r = load(u"dtb=one.dtb quiet dtb=/dir/two.dtb dtb=three.dtb");
  ASSERT_EQ(r.status, Status::SUCCESS);
  EXPECT_EQ(r.size, 4305u);
  EXPECT_EQ(std::memcmp(at(r.address), one.data(), one.size()), 0);
  EXPECT_EQ(std::memcmp(at(r.address) + 4000, two.data(), two.size()), 0);
  EXPECT_EQ(std::memcmp(at(r.address) + 4300, three.data(), three.size()), 0);
  // The second file crosses a page boundary: one new block, the old one
  // given back; the third fits in the pages held.
  EXPECT_EQ(calls(Service::ALLOCATE_PAGES), 2u);
  EXPECT_EQ(map->allocated_pages(), 2u);
  EXPECT_EQ(calls(Service::SIMPLE_FILE_SYSTEM_OPEN_VOLUME), 1u);
  EXPECT_EQ(volume->open_handles(), 0u);
}

TEST_F(OptionFiles, ZeroLengthFilesAddNothing) {
  volume->add(u"\\empty.dtb", {});
  Result r = load(u"dtb=empty.dtb");
  EXPECT_EQ(r.status, Status::SUCCESS);
  EXPECT_EQ(r.address, 0u);
  EXPECT_EQ(r.size, 0u);
  EXPECT_EQ(calls(Service::ALLOCATE_PAGES), 0u);

  const std::vector<uint8_t> real = pattern(100, 4);
  volume->add(u"\\real.dtb", real);
  r = load(u"dtb=empty.dtb dtb=real.dtb dtb=empty.dtb");
  ASSERT_EQ(r.status, Status::SUCCESS);
  EXPECT_EQ(r.size, 100u);
  EXPECT_EQ(std::memcmp(at(r.address), real.data(), real.size()), 0);
  EXPECT_EQ(volume->open_handles(), 0u);
}

TEST_F(OptionFiles, ShortReadsAreContinuedUntilTheFileHasArrived) {
  const std::vector<uint8_t> contents = pattern(10000, 5);
  volume->add(u"\\a.dtb", contents).read_chunk = 999;
  const Result r = load(u"dtb=a.dtb");
  ASSERT_EQ(r.status, Status::SUCCESS);
  EXPECT_EQ(r.size, 10000u);
  EXPECT_EQ(std::memcmp(at(r.address), contents.data(), contents.size()), 0);
  EXPECT_EQ(calls(Service::FILE_READ), 11u);
}

TEST_F(OptionFiles, MissingReferencesAreRefusedBeforeAnything) {
  firmware.set_load_options(u"dtb=a.dtb");
  uint32_t value = UNTOUCHED;
  EXPECT_EQ(stub::load_option_files(&firmware.loaded_image(), u"dtb=", 8, ANYWHERE, ANYWHERE, nullptr, &value),
            Status::INVALID_PARAMETER);
  EXPECT_EQ(stub::load_option_files(&firmware.loaded_image(), u"dtb=", 8, ANYWHERE, ANYWHERE, &value, nullptr),
            Status::INVALID_PARAMETER);
  // An option without a whole unit would match at every position.
  uint32_t size = UNTOUCHED;
  EXPECT_EQ(stub::load_option_files(&firmware.loaded_image(), u"dtb=", 1, ANYWHERE, ANYWHERE, &value, &size),
            Status::INVALID_PARAMETER);
  EXPECT_EQ(value, UNTOUCHED);
  EXPECT_EQ(size, UNTOUCHED);
  EXPECT_EQ(firmware.calls().log().size(), 0u);
  EXPECT_EQ(console(), "");
}

// Failures, each after a first file has been loaded, so that its block is
// what must be given back.
struct Failure {
  const char *what;
  void (*arrange)(FileSystem::File &second);
  std::optional<Injection> injection;
  Status status;
  const char *message;
};

const Failure FAILURES[] = {
    {"missing file", nullptr, std::nullopt, Status::NOT_FOUND, "EFI stub: ERROR: Failed to open file: dir\\missing.dtb\r\n"},
    {"file refused", [](FileSystem::File &f) { f.open_status = Status::ACCESS_DENIED; }, std::nullopt,
     Status::ACCESS_DENIED, "EFI stub: ERROR: Failed to open file: dir\\second.dtb\r\n"},
    {"no file information", [](FileSystem::File &f) { f.info_status = Status::DEVICE_ERROR; }, std::nullopt,
     Status::DEVICE_ERROR, "EFI stub: ERROR: Failed to get file info\r\n"},
    {"first read fails", [](FileSystem::File &f) { f.read_status = Status::DEVICE_ERROR; }, std::nullopt,
     Status::DEVICE_ERROR, "EFI stub: ERROR: Failed to read file\r\n"},
    {"read fails midway",
     [](FileSystem::File &f) {
       f.read_chunk = 1000;
       f.read_status = Status::VOLUME_CORRUPTED;
       f.read_fails_at = 3;
     },
     std::nullopt, Status::VOLUME_CORRUPTED, "EFI stub: ERROR: Failed to read file\r\n"},
    {"read reports success with no bytes",
     [](FileSystem::File &f) {
       f.read_chunk = 1000;
       f.empty_read_at = 2;
     },
     std::nullopt, Status::LOAD_ERROR, "EFI stub: ERROR: Failed to read file\r\n"},
    {"file of 4 GiB",
     [](FileSystem::File &f) { f.reported_size = uint64_t{1} << 32; }, std::nullopt, Status::OUT_OF_RESOURCES,
     "EFI stub: ERROR: Failed to allocate memory for files\r\n"},
    {"total beyond 32 bits", [](FileSystem::File &f) { f.reported_size = 0xffffffffu - 100; }, std::nullopt,
     Status::OUT_OF_RESOURCES, "EFI stub: ERROR: Failed to allocate memory for files\r\n"},
    {"no memory for the second file", nullptr, Injection{Service::ALLOCATE_PAGES, Status::OUT_OF_RESOURCES, 2},
     Status::OUT_OF_RESOURCES, "EFI stub: ERROR: Failed to allocate memory for files\r\n"},
};

class OptionFileFailure : public OptionFiles, public ::testing::WithParamInterface<Failure> {};

TEST_P(OptionFileFailure, DiscardsEverythingLoadedAndLeavesTheReferencesUnwritten) {
  const Failure &f = GetParam();
  volume->add(u"\\first.dtb", pattern(3000, 1));
  FileSystem::File &second = volume->add(u"\\dir\\second.dtb", pattern(5000, 2));
  if (f.arrange != nullptr) f.arrange(second);
  if (f.injection) firmware.inject(*f.injection);
  const size_t pool_before = firmware.pool().live_blocks();

  const Result r = load(f.arrange == nullptr && !f.injection ? u"dtb=first.dtb dtb=dir/missing.dtb"
                                                             : u"dtb=first.dtb dtb=dir/second.dtb");
  EXPECT_EQ(r.status, f.status);
  EXPECT_EQ(r.address, UNTOUCHED);
  EXPECT_EQ(r.size, UNTOUCHED);
  EXPECT_EQ(console(), f.message);
  expect_nothing_left(pool_before);
}

void PrintTo(const Failure &c, std::ostream *os) { *os << c.what; }
INSTANTIATE_TEST_SUITE_P(Table, OptionFileFailure, ::testing::ValuesIn(FAILURES),
                         [](const ::testing::TestParamInfo<Failure> &info) {
                           std::string name;
                           for (const char *c = info.param.what; *c != 0; ++c)
                             if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9'))
                               name += *c;
                           return name;
                         });

TEST_F(OptionFiles, VolumeFailuresComeBeforeAnyBlock) {
  volume->add(u"\\a.dtb", pattern(10, 1));
  firmware.inject(Injection{Service::HANDLE_PROTOCOL, Status::UNSUPPORTED});
  Result r = load(u"dtb=a.dtb");
  EXPECT_EQ(r.status, Status::UNSUPPORTED);
  EXPECT_EQ(console(), "EFI stub: ERROR: Failed to handle fs_proto\r\n");
  EXPECT_EQ(r.size, UNTOUCHED);

  firmware.con_out().clear();
  firmware.inject(Injection{Service::SIMPLE_FILE_SYSTEM_OPEN_VOLUME, Status::MEDIA_CHANGED});
  r = load(u"dtb=a.dtb");
  EXPECT_EQ(r.status, Status::MEDIA_CHANGED);
  EXPECT_EQ(console(), "EFI stub: ERROR: Failed to open volume\r\n");
  EXPECT_EQ(r.size, UNTOUCHED);
  expect_nothing_left();
}

TEST_F(OptionFiles, AnImageFromADeviceWithoutAFileSystemGetsNoFiles) {
  volume.reset();  // the device handle is the firmware's default again
  const Result r = load(u"dtb=a.dtb");
  EXPECT_TRUE(efi::is_error(r.status));
  EXPECT_EQ(console(), "EFI stub: ERROR: Failed to handle fs_proto\r\n");
  volume = std::make_unique<FileSystem>(firmware, *protocols);
}

// Memory: four free pages low, sixty-four higher up.
class OptionFileLimits : public OptionFiles {
 protected:
  OptionFileLimits() {
    seed({{efi::MemoryType::CONVENTIONAL, 0x40000000, 4}, {efi::MemoryType::CONVENTIONAL, 0x50000000, 64}});
    volume->add(u"\\small.dtb", pattern(4096, 1));
    volume->add(u"\\large.dtb", pattern(5 * 4096, 2));
  }
  static constexpr uint32_t SOFT = 0x40003fff;
  static constexpr uint32_t HARD = 0x5fffffff;
};

TEST_F(OptionFileLimits, TheSoftLimitIsTriedFirstAndTheHardOneWhenMemoryRanOut) {
  Result r = load(u"dtb=small.dtb", SOFT, HARD);
  ASSERT_EQ(r.status, Status::SUCCESS);
  EXPECT_LT(r.address, 0x40004000u);
  EXPECT_EQ(calls(Service::ALLOCATE_PAGES), 1u);
  stub::free_pages_sized(r.size, r.address);

  // Five pages do not fit the four below the soft limit: the firmware runs
  // out of resources there, and the hard limit is tried.
  r = load(u"dtb=large.dtb", SOFT, HARD);
  ASSERT_EQ(r.status, Status::SUCCESS);
  EXPECT_GE(r.address, 0x50000000u);
  EXPECT_EQ(calls(Service::ALLOCATE_PAGES), 3u);
  EXPECT_EQ(console(), "");
}

TEST_F(OptionFileLimits, ASoftLimitNotBelowTheHardOneIsNotUsed) {
  // As the entry road calls it: both limits the same.
  Result r = load(u"dtb=small.dtb", ANYWHERE, ANYWHERE);
  ASSERT_EQ(r.status, Status::SUCCESS);
  EXPECT_EQ(calls(Service::ALLOCATE_PAGES), 1u);
  stub::free_pages_sized(r.size, r.address);

  // A soft limit above the hard one: only the hard one, which is too low.
  r = load(u"dtb=large.dtb", HARD, SOFT);
  EXPECT_TRUE(efi::is_error(r.status));
  EXPECT_EQ(calls(Service::ALLOCATE_PAGES), 2u);
  EXPECT_EQ(console(), "EFI stub: ERROR: Failed to allocate memory for files\r\n");
  expect_nothing_left();
}

TEST_F(OptionFileLimits, OnlyRunningOutOfMemoryUnderTheSoftLimitFallsBackToTheHardOne) {
  const Status others[] = {Status::DEVICE_ERROR, Status::NOT_FOUND};
  uint32_t expected_calls = 0;
  for (Status other : others) {
    firmware.inject(Injection{Service::ALLOCATE_PAGES, other});
    const Result r = load(u"dtb=small.dtb", SOFT, HARD);
    EXPECT_EQ(r.status, other);
    EXPECT_EQ(calls(Service::ALLOCATE_PAGES), ++expected_calls);
  }
  expect_nothing_left();
}

}  // namespace
