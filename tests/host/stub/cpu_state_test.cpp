// The processor check and the processor-state record, against the test
// firmware, with the processor registers set by each test.
#include <cstring>

#include "stub/cpu_state.h"
#include "tests/firmware/configuration_tables.h"
#include "tests/host/stub/fake_cpu_registers.h"
#include "tests/host/stub/stub_test.h"

namespace {

using stub_test::cpu_registers;
using test_firmware::Service;

constexpr efi::Guid CPU_STATE_GUID = {0xef79e4aa, 0x3c3d, 0x4989, {0xb9, 0x02, 0x07, 0xa9, 0x43, 0xe5, 0x50, 0xd2}};

class CpuState : public stub_test::StubTest {
 protected:
  CpuState() { cpu_registers = {}; }
  const void *installed() { return tables.find(CPU_STATE_GUID); }
  uint32_t calls_so_far() { return static_cast<uint32_t>(firmware.calls().log().size()); }

  test_firmware::ConfigurationTables tables{firmware};
};

struct mode_case {
  const char *name;
  uint32_t cpsr, sctlr, hsctlr;
  const char *report;
  uint32_t control;  // the value word 4 must hold
};

const mode_case mode_cases[] = {
    {"svc_mmu_on", 0x600001d3, 0x00c5187d, 0x30c50830, "Entering in SVC mode with MMU enabled\r\n", 0x00c5187d},
    {"svc_mmu_off", 0x600001d3, 0x00c50078, 0x30c50831, "Entering in SVC mode with MMU disabled\r\n", 0x00c50078},
    {"system_mode", 0x600001df, 0x00c5187d, 0x30c50830, "Entering in SVC mode with MMU enabled\r\n", 0x00c5187d},
    {"hyp_mmu_on", 0x600001da, 0x00c50078, 0x30c5187d, "Entering in HYP mode with MMU enabled\r\n", 0x30c5187d},
    {"hyp_mmu_off", 0x600001da, 0x00c5187d, 0x30c50830, "Entering in HYP mode with MMU disabled\r\n", 0x30c50830},
};

class CpuStateModes : public CpuState, public testing::WithParamInterface<mode_case> {};

TEST_P(CpuStateModes, ReportsTheModeAndPublishesTheEntryState) {
  const mode_case &c = GetParam();
  cpu_registers.cpsr = c.cpsr;
  cpu_registers.sctlr = c.sctlr;
  cpu_registers.hsctlr = c.hsctlr;
  EXPECT_EQ(stub::verify_cpu_and_save_state(), efi::Status::SUCCESS);
  EXPECT_EQ(console(), std::string("EFI stub: ") + c.report);
  ASSERT_NE(cpu_state, nullptr);
  EXPECT_EQ(installed(), cpu_state);
  EXPECT_EQ(cpu_state->entry_cpsr, c.cpsr);
  EXPECT_EQ(cpu_state->entry_control, c.control);
  // The exit words stay 0 (the pool's fill pattern gone) until the exit:
  // another loader that finds the table after a failed boot reads zeros.
  EXPECT_EQ(cpu_state->exit_cpsr, 0u);
  EXPECT_EQ(cpu_state->exit_control, 0u);
  const auto block = firmware.pool().block(cpu_state);
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->type, efi::MemoryType::LOADER_DATA);
  EXPECT_EQ(block->size, sizeof(cpu_state_record));
}

void PrintTo(const mode_case &c, std::ostream *os) { *os << c.name; }
INSTANTIATE_TEST_SUITE_P(Modes, CpuStateModes, testing::ValuesIn(mode_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(CpuState, TheReportShowsEvenWhenQuietHasNotBeenParsed) {
  // The options come later; at load the threshold lets information through.
  EXPECT_EQ(log_threshold, 7);
  stub::verify_cpu_and_save_state();
  EXPECT_NE(console().find("Entering in SVC mode"), std::string::npos);
}

struct vmsa_case {
  uint32_t field;  // ID_MMFR0 bits 3:0
  bool accepted;
};

class CpuStateVmsa : public CpuState, public testing::WithParamInterface<vmsa_case> {};

TEST_P(CpuStateVmsa, OnlyLongDescriptorTranslationIsAccepted) {
  const vmsa_case &c = GetParam();
  cpu_registers.id_mmfr0 = 0x10201100 | c.field;
  const efi::Status status = stub::verify_cpu_and_save_state();
  if (c.accepted) {
    EXPECT_EQ(status, efi::Status::SUCCESS);
    ASSERT_NE(cpu_state, nullptr);
    EXPECT_EQ(installed(), cpu_state);
    return;
  }
  EXPECT_EQ(status, efi::Status::UNSUPPORTED);
  EXPECT_EQ(installed(), nullptr) << "the table stays installed";
  EXPECT_EQ(firmware.pool().live_blocks(), 0u) << "the record is not freed";
  EXPECT_EQ(console(), "EFI stub: Entering in SVC mode with MMU enabled\r\n"
                       "EFI stub: ERROR: This LPAE kernel is not supported by your CPU\r\n");
}

void PrintTo(const vmsa_case &c, std::ostream *os) { *os << c.field; }
INSTANTIATE_TEST_SUITE_P(Fields, CpuStateVmsa,
                         testing::Values(vmsa_case{0, false}, vmsa_case{3, false}, vmsa_case{4, false},
                                         vmsa_case{5, true}, vmsa_case{6, true}, vmsa_case{7, true},
                                         vmsa_case{8, false}, vmsa_case{15, false}),
                         [](const auto &info) { return "field_" + std::to_string(info.param.field); });

TEST_F(CpuState, AllocationFailureReturnsItsStatusAndLeavesNothing) {
  firmware.inject({.service = Service::ALLOCATE_POOL, .status = efi::Status::OUT_OF_RESOURCES});
  EXPECT_EQ(stub::verify_cpu_and_save_state(), efi::Status::OUT_OF_RESOURCES);
  EXPECT_NE(console().find("EFI stub: ERROR: allocate_pool() failed\r\n"), std::string::npos);
  EXPECT_EQ(installed(), nullptr);
  EXPECT_EQ(firmware.call_count(Service::INSTALL_CONFIGURATION_TABLE), 0u);
}

TEST_F(CpuState, InstallFailureFreesTheRecordAndReturnsItsStatus) {
  firmware.inject({.service = Service::INSTALL_CONFIGURATION_TABLE, .status = efi::Status::OUT_OF_RESOURCES});
  EXPECT_EQ(stub::verify_cpu_and_save_state(), efi::Status::OUT_OF_RESOURCES);
  EXPECT_NE(console().find("EFI stub: ERROR: install_configuration_table() failed\r\n"), std::string::npos);
  EXPECT_EQ(firmware.pool().live_blocks(), 0u);
  EXPECT_EQ(console().find("LPAE"), std::string::npos) << "no check after a failed install";
}

TEST_F(CpuState, ExitStateIsReadByTheModeFoundThen) {
  ASSERT_EQ(stub::verify_cpu_and_save_state(), efi::Status::SUCCESS);
  const uint32_t calls = calls_so_far();
  cpu_registers.cpsr = 0x600001da;
  cpu_registers.hsctlr = 0x30c50830;
  stub::save_exit_cpu_state();
  EXPECT_EQ(cpu_state->exit_cpsr, 0x600001dau);
  EXPECT_EQ(cpu_state->exit_control, 0x30c50830u);
  EXPECT_EQ(cpu_state->entry_cpsr, 0x600001d3u) << "the entry words stay";
  EXPECT_EQ(calls_so_far(), calls) << "no firmware call after the exit";
}

}  // namespace
