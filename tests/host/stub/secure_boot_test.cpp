// The secure-boot state, against the test firmware's variable store.
#include <optional>
#include <string>
#include <vector>

#include "stub/efi.h"
#include "stub/secure_boot.h"
#include "tests/firmware/variables.h"
#include "tests/host/stub/stub_test.h"

namespace {

using efi::Status;
using stub::secure_boot_mode;
using test_firmware::Injection;
using test_firmware::Service;
using test_firmware::Variables;

constexpr uint32_t NV = Variables::NON_VOLATILE_ATTRIBUTES;
// MokSBStateRT turns Secure Boot off only when it is stored with these attributes. Its byte 1
// stored with NV is passed over, as two neighbouring rows of CASES show.
constexpr uint32_t VOL = Variables::VOLATILE_ATTRIBUTES;

const char UNDETERMINED_MESSAGE[] = "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\r\n";
const char ENABLED_MESSAGE[] = "EFI stub: UEFI Secure Boot is enabled.\r\n";

// A row that leaves the attributes out gets NV, so Stored{{1}} is a single byte 1, non-volatile.
// Only the MokSBStateRT columns spell their attributes out.
struct Stored {
  std::vector<uint8_t> data;
  uint32_t attributes = NV;
};

struct Case {
  const char *what;
  // std::nullopt means store() never sets the variable, whereas Stored{{}} sets it with no bytes.
  std::optional<Stored> secure_boot;
  std::optional<Stored> setup_mode;
  std::optional<Stored> mok_state;
  secure_boot_mode expected;
  // The whole console text, so "" demands that the stub print nothing at all.
  const char *message;
};

class SecureBoot : public stub_test::StubTest {
 protected:
  // firmware belongs to the base class and is therefore constructed before variables, which is
  // built on it, and destroyed after it.
  SecureBoot() : variables(firmware) {}

  // Lookup goes by name and vendor GUID together, so MokSBStateRT must be stored under its own
  // GUID; under the global one the stub would not find it.
  void store(const Case &c) {
    if (c.secure_boot) variables.set(u"SecureBoot", EFI_GLOBAL_VARIABLE, c.secure_boot->attributes, c.secure_boot->data);
    if (c.setup_mode) variables.set(u"SetupMode", EFI_GLOBAL_VARIABLE, c.setup_mode->attributes, c.setup_mode->data);
    if (c.mok_state) variables.set(u"MokSBStateRT", MOK_STATE_VARIABLE_GUID, c.mok_state->attributes, c.mok_state->data);
  }

  Variables variables;
};

// The rows pin one decision. The mode is disabled if SecureBoot is absent or 0, if SetupMode is
// exactly 1, or if a volatile MokSBStateRT is exactly 1; any other one-byte SecureBoot is enabled.
// So SecureBoot 2 is enabled because it is not 0, while SetupMode 2 changes nothing because it is
// not 1. An oversized value is undetermined for SecureBoot but simply ignored for the other two.
const Case CASES[] = {
    {"no SecureBoot variable", std::nullopt, Stored{{1}}, Stored{{1}, VOL}, stub::SECURE_BOOT_DISABLED, ""},
    {"SecureBoot 0", Stored{{0}}, Stored{{0}}, std::nullopt, stub::SECURE_BOOT_DISABLED, ""},
    {"SecureBoot of two bytes", Stored{{1, 0}}, Stored{{0}}, std::nullopt, stub::SECURE_BOOT_UNDETERMINED,
     UNDETERMINED_MESSAGE},
    {"SecureBoot of no bytes reads as 0", Stored{{}}, std::nullopt, std::nullopt, stub::SECURE_BOOT_DISABLED, ""},
    {"SecureBoot 1, SetupMode 1", Stored{{1}}, Stored{{1}}, std::nullopt, stub::SECURE_BOOT_DISABLED, ""},
    {"SecureBoot 1, SetupMode 0, no MokSBStateRT", Stored{{1}}, Stored{{0}}, std::nullopt,
     stub::SECURE_BOOT_ENABLED, ENABLED_MESSAGE},
    {"SecureBoot 1, no SetupMode, no MokSBStateRT", Stored{{1}}, std::nullopt, std::nullopt,
     stub::SECURE_BOOT_ENABLED, ENABLED_MESSAGE},
    {"SecureBoot 1, no SetupMode, volatile MokSBStateRT 1", Stored{{1}}, std::nullopt, Stored{{1}, VOL},
     stub::SECURE_BOOT_DISABLED, ""},
    {"SecureBoot 2 counts as on", Stored{{2}}, Stored{{0}}, std::nullopt, stub::SECURE_BOOT_ENABLED,
     ENABLED_MESSAGE},
    {"SetupMode 2 counts as user mode", Stored{{1}}, Stored{{2}}, std::nullopt, stub::SECURE_BOOT_ENABLED,
     ENABLED_MESSAGE},
    {"SetupMode of two bytes counts as 0", Stored{{1}}, Stored{{1, 1}}, std::nullopt, stub::SECURE_BOOT_ENABLED,
     ENABLED_MESSAGE},
    {"volatile MokSBStateRT 1", Stored{{1}}, Stored{{0}}, Stored{{1}, VOL}, stub::SECURE_BOOT_DISABLED, ""},
    {"non-volatile MokSBStateRT 1", Stored{{1}}, Stored{{0}}, Stored{{1}, NV}, stub::SECURE_BOOT_ENABLED,
     ENABLED_MESSAGE},
    {"volatile MokSBStateRT 2", Stored{{1}}, Stored{{0}}, Stored{{2}, VOL}, stub::SECURE_BOOT_ENABLED,
     ENABLED_MESSAGE},
    {"MokSBStateRT of two bytes", Stored{{1}}, Stored{{0}}, Stored{{1, 0}, VOL}, stub::SECURE_BOOT_ENABLED,
     ENABLED_MESSAGE},
};

// GoogleTest builds a new fixture for each row, so variables stored for one row cannot reach the
// next.
class SecureBootRow : public SecureBoot, public ::testing::WithParamInterface<Case> {};

TEST_P(SecureBootRow, GivesItsModeAndMessage) {
  store(GetParam());
  EXPECT_EQ(stub::get_secure_boot_mode(), GetParam().expected);
  EXPECT_EQ(console(), GetParam().message);
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.what; }
INSTANTIATE_TEST_SUITE_P(Table, SecureBootRow, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case> &info) {
                           // GoogleTest rejects spaces and punctuation in test names, so only
                           // letters and digits are kept: "SecureBoot 0" becomes "SecureBoot0".
                           // Two descriptions that differ only in dropped characters would give
                           // the same name, which is an error, so new rows need distinct words or
                           // digits.
                           std::string name;
                           for (const char *c = info.param.what; *c != 0; ++c)
                             if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9'))
                               name += *c;
                           return name;
                         });

TEST_F(SecureBoot, ReadsOneByteOfEachVariableAndAsksAttributesOfMokSBStateRTOnly) {
  variables.set(u"SecureBoot", EFI_GLOBAL_VARIABLE, NV, {1});
  variables.set(u"SetupMode", EFI_GLOBAL_VARIABLE, NV, {0});
  // Same names in the wrong namespaces do not count.
  variables.set(u"MokSBStateRT", EFI_GLOBAL_VARIABLE, VOL, {1});
  variables.set(u"SetupMode", MOK_STATE_VARIABLE_GUID, VOL, {1});

  // Each misplaced variable holds a volatile 1 that would give SECURE_BOOT_DISABLED if it were
  // read, so the enabled result shows that both were passed over.
  EXPECT_EQ(stub::get_secure_boot_mode(), stub::SECURE_BOOT_ENABLED);
  const std::vector<Variables::Call> &calls = variables.calls();
  // An assertion, because the indexing below would run past the end of a shorter list.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].name, u"SecureBoot");
  EXPECT_EQ(calls[0].vendor, EFI_GLOBAL_VARIABLE);
  EXPECT_FALSE(calls[0].attributes_asked);
  EXPECT_EQ(calls[1].name, u"SetupMode");
  EXPECT_EQ(calls[1].vendor, EFI_GLOBAL_VARIABLE);
  EXPECT_FALSE(calls[1].attributes_asked);
  EXPECT_EQ(calls[2].name, u"MokSBStateRT");
  EXPECT_EQ(calls[2].vendor, MOK_STATE_VARIABLE_GUID);
  // Attributes matter for this variable alone, since it counts only when volatile.
  EXPECT_TRUE(calls[2].attributes_asked);
  // A one-byte buffer is what makes the two-byte rows of CASES fail to read instead of being
  // judged by their first byte.
  for (const Variables::Call &call : calls) EXPECT_EQ(call.data_size, 1u);
}

TEST_F(SecureBoot, SecureBootAbsentReadsNothingElse) {
  // Nothing is stored, so the first read gives NOT_FOUND, which settles the answer without the
  // other two.
  EXPECT_EQ(stub::get_secure_boot_mode(), stub::SECURE_BOOT_DISABLED);
  EXPECT_EQ(variables.calls().size(), 1u);
  EXPECT_EQ(console(), "");
}

TEST_F(SecureBoot, FailedReadsOtherThanAbsenceAreUndeterminedOnlyForSecureBoot) {
  // SecureBoot itself failing for another reason.
  variables.set(u"SecureBoot", EFI_GLOBAL_VARIABLE, NV, {0});
  // The stored 0 would read as disabled, so an undetermined result can come only from this error.
  firmware.inject(Injection{Service::GET_VARIABLE, Status::DEVICE_ERROR});
  EXPECT_EQ(stub::get_secure_boot_mode(), stub::SECURE_BOOT_UNDETERMINED);
  EXPECT_EQ(console(), UNDETERMINED_MESSAGE);
}

TEST_F(SecureBoot, FailedSetupModeAndMokReadsLeaveSecureBootEnabled) {
  variables.set(u"SecureBoot", EFI_GLOBAL_VARIABLE, NV, {1});
  variables.set(u"SetupMode", EFI_GLOBAL_VARIABLE, NV, {1});
  variables.set(u"MokSBStateRT", MOK_STATE_VARIABLE_GUID, VOL, {1});
  // The second and third reads fail although both variables would disable it.
  firmware.inject(Injection{Service::GET_VARIABLE, Status::DEVICE_ERROR, 2, 2});
  // Unlike a failed SecureBoot read, these errors do not make the mode undetermined. The answer
  // leans to enabled, so a broken read cannot switch Secure Boot off.
  EXPECT_EQ(stub::get_secure_boot_mode(), stub::SECURE_BOOT_ENABLED);
  EXPECT_EQ(console(), ENABLED_MESSAGE);
}

// The variable store itself, as the stub's other readers will meet it.
TEST_F(SecureBoot, TestFirmwareGetVariableFollowsTheSpecificationsSizeProtocol) {
  variables.set(u"Blob", EFI_GLOBAL_VARIABLE, VOL, {1, 2, 3});
  uint8_t data[4] = {};
  uint32_t attributes = 0;
  // The size is passed both ways: room for 2 bytes goes in, and the 3 bytes needed come back. The
  // attributes are filled in even on this failure, but the buffer stays untouched.
  efi::Uintn size = 2;
  efi::RuntimeServices &rt = *system_table->runtime_services;
  EXPECT_EQ(rt.get_variable(u"Blob", &EFI_GLOBAL_VARIABLE, &attributes, &size, data), Status::BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(attributes, VOL);
  EXPECT_EQ(data[0], 0);
  size = 4;
  EXPECT_EQ(rt.get_variable(u"Blob", &EFI_GLOBAL_VARIABLE, nullptr, &size, data), Status::SUCCESS);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(data[2], 3);
  // size still holds 3 from the successful read, enough for the value, so the refusal is about the
  // vendor and not the room.
  EXPECT_EQ(rt.get_variable(u"Blob", &MOK_STATE_VARIABLE_GUID, nullptr, &size, data), Status::NOT_FOUND);
  // Names are matched with regard to case.
  EXPECT_EQ(rt.get_variable(u"blob", &EFI_GLOBAL_VARIABLE, nullptr, &size, data), Status::NOT_FOUND);
  EXPECT_EQ(rt.get_variable(u"Blob", &EFI_GLOBAL_VARIABLE, nullptr, nullptr, data), Status::INVALID_PARAMETER);
  size = 4;
  EXPECT_EQ(rt.get_variable(u"Blob", &EFI_GLOBAL_VARIABLE, nullptr, &size, nullptr), Status::INVALID_PARAMETER);
}

}  // namespace
