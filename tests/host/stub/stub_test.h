// The fixture of the stub's host tests: globals at their load-time values and
// a fresh test firmware installed as the system table.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "stub/globals.h"
#include "tests/firmware/test_firmware.h"
#include "tests/host/stub/data_section.h"

namespace stub_test {

class StubTest : public ::testing::Test {
 protected:
  StubTest() {
    reset_data_section();
    system_table = firmware.system_table();
  }
  ~StubTest() override { system_table = nullptr; }

  // Everything written to the console so far, as UTF-8.
  std::string console() { return firmware.con_out().utf8(); }

  test_firmware::TestFirmware firmware;
};

}  // namespace stub_test
