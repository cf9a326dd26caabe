// The fixture of the stub's host tests: globals at their load-time values and
// a fresh test firmware installed as the system table.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "stub/globals.h"
#include "tests/firmware/test_firmware.h"
#include "tests/host/stub/data_section.h"

namespace stub_test {

// A test name from a case's description: its words run together, each
// begun with a capital ("an earlier record" -> "AnEarlierRecord").
inline std::string test_name(const std::string &what) {
  std::string name;
  bool upper = true;
  for (char c : what) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      upper = false;
    } else {
      upper = true;
    }
  }
  return name;
}

class StubTest : public ::testing::Test {
 protected:
  StubTest() {
    reset_data_section();
    system_table = firmware.system_table();
  }
  ~StubTest() override { system_table = nullptr; }

  // No test may call a service that the rule of ExitBootServices forbids.
  void TearDown() override {
    std::string names;
    for (test_firmware::Service service : firmware.calls().forbidden())
      names += std::string(" ") + test_firmware::service_name(service);
    EXPECT_TRUE(names.empty()) << "called after ExitBootServices:" << names;
  }

  // Everything written to the console so far, as UTF-8.
  std::string console() { return firmware.con_out().utf8(); }

  test_firmware::TestFirmware firmware;
};

}  // namespace stub_test
