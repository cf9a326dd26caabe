// PCI bus-master control over the test firmware's PCI functions.
#include <algorithm>
#include <vector>

#include "stub/pci.h"
#include "tests/firmware/pci.h"
#include "tests/firmware/protocols.h"
#include "tests/host/stub/stub_test.h"

namespace {

using efi::Status;
using stub_test::StubTest;
using test_firmware::Injection;
using test_firmware::PciFunction;
using test_firmware::Service;
using namespace test_firmware;  // the PCI constants

constexpr uint16_t ALL_ON = PCI_COMMAND_IO | PCI_COMMAND_MEMORY | PCI_COMMAND_BUS_MASTER | 0x0100;  // and SERR

class Pci : public StubTest {
 protected:
  Protocols protocols{firmware};
  PciBus bus{protocols};

  bool connected(efi::Handle handle) { return protocols.connected(handle); }
  bool masters(efi::Handle handle) { return (bus.command(handle) & PCI_COMMAND_BUS_MASTER) != 0; }
};

TEST_F(Pci, WithoutPciHandlesNothingHappens) {
  stub::disable_bridge_bus_masters();
  EXPECT_EQ(firmware.calls().log(), std::vector<Service>{Service::LOCATE_HANDLE});
  EXPECT_EQ(console(), "");
}

TEST_F(Pci, DisconnectsOffBusZeroExceptVgaThenStopsBridges) {
  struct Device {
    const char *name;
    PciFunction function;
    bool keeps_drivers;
    uint16_t command_after;
  };
  const Device devices[] = {
      {"host bridge", {.bus = 0, .class_word = PCI_CLASS_HOST_BRIDGE, .command = ALL_ON}, true, ALL_ON},
      {"VGA on bus 0", {.bus = 0, .class_word = PCI_CLASS_VGA, .command = ALL_ON}, true, ALL_ON},
      {"bridge on bus 0", {.bus = 0, .device = 1, .class_word = PCI_CLASS_PCI_BRIDGE, .command = ALL_ON}, true,
       ALL_ON & ~PCI_COMMAND_BUS_MASTER},
      {"idle bridge on bus 0", {.bus = 0, .device = 2, .class_word = PCI_CLASS_PCI_BRIDGE,
                                .command = PCI_COMMAND_MEMORY}, true, PCI_COMMAND_MEMORY},
      {"network card off bus 0", {.bus = 1, .class_word = PCI_CLASS_ETHERNET, .command = ALL_ON}, false, ALL_ON},
      {"VGA off bus 0", {.bus = 1, .device = 1, .class_word = PCI_CLASS_VGA, .command = ALL_ON}, true, ALL_ON},
      {"other display off bus 0", {.bus = 1, .device = 2, .class_word = PCI_CLASS_OTHER_DISPLAY, .command = ALL_ON},
       false, ALL_ON},
      {"bridge off bus 0", {.bus = 1, .device = 3, .class_word = PCI_CLASS_PCI_BRIDGE, .command = ALL_ON}, false,
       ALL_ON & ~PCI_COMMAND_BUS_MASTER},
      {"disk on bus 0 of segment 1", {.segment = 1, .bus = 0, .class_word = PCI_CLASS_NVME, .command = ALL_ON}, true,
       ALL_ON},
      {"disk on bus 2 of segment 1", {.segment = 1, .bus = 2, .class_word = PCI_CLASS_NVME, .command = ALL_ON}, false,
       ALL_ON},
  };
  std::vector<efi::Handle> handles;
  for (const Device &d : devices) handles.push_back(bus.add(d.function));

  stub::disable_bridge_bus_masters();

  for (size_t i = 0; i < std::size(devices); ++i) {
    const Device &d = devices[i];
    EXPECT_EQ(connected(handles[i]), d.keeps_drivers) << d.name;
    EXPECT_EQ(protocols.disconnections(handles[i]), d.keeps_drivers ? 0u : 1u) << d.name;
    EXPECT_EQ(bus.command(handles[i]), d.command_after) << d.name;
    // Only a bridge that was mastering the bus is written to.
    EXPECT_EQ(bus.writes(handles[i]), d.command_after != d.function.command ? 1u : 0u) << d.name;
  }
  EXPECT_EQ(console(), "");
  EXPECT_EQ(firmware.pool().live_blocks(), 0u);
  EXPECT_EQ(firmware.call_count(Service::ALLOCATE_POOL), 1u);

  // Every disconnection comes before the first write.
  const auto &log = firmware.calls().log();
  const auto first_write = std::find(log.begin(), log.end(), Service::PCI_IO_PCI_WRITE);
  EXPECT_EQ(std::find(first_write, log.end(), Service::DISCONNECT_CONTROLLER), log.end());
}

TEST_F(Pci, UnreadableDevicesAreSkippedQuietly) {
  struct Device {
    const char *name;
    PciFunction function;
    bool keeps_drivers;
    bool keeps_bus_master;
  };
  const Device devices[] = {
      {"no location", {.bus = 1, .class_word = PCI_CLASS_PCI_BRIDGE, .failing_location = true}, true, false},
      {"no class word", {.bus = 1, .class_word = PCI_CLASS_PCI_BRIDGE, .failing_reads = {PCI_CLASS_WORD}}, true,
       true},
      {"no command register", {.bus = 1, .class_word = PCI_CLASS_PCI_BRIDGE, .failing_reads = {PCI_COMMAND}}, false,
       true},
      {"null interface", {.bus = 1, .class_word = PCI_CLASS_PCI_BRIDGE, .null_interface = true}, true, true},
      {"readable bridge", {.bus = 1, .class_word = PCI_CLASS_PCI_BRIDGE}, false, false},
  };
  std::vector<efi::Handle> handles;
  for (const Device &d : devices) handles.push_back(bus.add(d.function));

  stub::disable_bridge_bus_masters();

  for (size_t i = 0; i < std::size(devices); ++i) {
    EXPECT_EQ(connected(handles[i]), devices[i].keeps_drivers) << devices[i].name;
    EXPECT_EQ(masters(handles[i]), devices[i].keeps_bus_master) << devices[i].name;
  }
  EXPECT_EQ(console(), "");
  EXPECT_EQ(firmware.pool().live_blocks(), 0u);
}

TEST_F(Pci, HandleProtocolFailureSkipsTheHandleInThatPassOnly) {
  const efi::Handle first = bus.add({.bus = 1, .class_word = PCI_CLASS_PCI_BRIDGE});
  const efi::Handle second = bus.add({.bus = 1, .class_word = PCI_CLASS_PCI_BRIDGE});
  // Calls 1 and 2 are the first pass, 3 and 4 the second: the first handle
  // is skipped in the first pass, the second handle in the second.
  firmware.inject({Service::HANDLE_PROTOCOL, Status::UNSUPPORTED, 1, 1});
  firmware.inject({Service::HANDLE_PROTOCOL, Status::UNSUPPORTED, 4, 1});
  stub::disable_bridge_bus_masters();
  EXPECT_TRUE(connected(first));
  EXPECT_FALSE(masters(first));
  EXPECT_FALSE(connected(second));
  EXPECT_TRUE(masters(second));
}

TEST_F(Pci, FailedDisconnectMovesOn) {
  const efi::Handle first = bus.add({.bus = 1});
  const efi::Handle second = bus.add({.bus = 1});
  firmware.inject({Service::DISCONNECT_CONTROLLER, Status::DEVICE_ERROR});
  stub::disable_bridge_bus_masters();
  EXPECT_TRUE(connected(first));
  EXPECT_FALSE(connected(second));
  EXPECT_EQ(console(), "");
}

TEST_F(Pci, EachFailedWriteIsReportedAndTheOtherBridgesStillStop) {
  const efi::Handle a = bus.add({.class_word = PCI_CLASS_PCI_BRIDGE, .failing_writes = true});
  const efi::Handle b = bus.add({.class_word = PCI_CLASS_PCI_BRIDGE});
  const efi::Handle c = bus.add({.class_word = PCI_CLASS_PCI_BRIDGE, .failing_writes = true});
  const efi::Handle d = bus.add({.class_word = PCI_CLASS_PCI_BRIDGE});
  stub::disable_bridge_bus_masters();
  EXPECT_TRUE(masters(a));
  EXPECT_FALSE(masters(b));
  EXPECT_TRUE(masters(c));
  EXPECT_FALSE(masters(d));
  EXPECT_EQ(console(),
            "EFI stub: ERROR: Failed to disable PCI busmastering\r\n"
            "EFI stub: ERROR: Failed to disable PCI busmastering\r\n");
  EXPECT_EQ(firmware.pool().live_blocks(), 0u);
}

TEST_F(Pci, FailuresBeforeThePassesAreReported) {
  struct Case {
    const char *name;
    Injection injection;
    const char *message;
  };
  const Case cases[] = {
      {"size probe", {Service::LOCATE_HANDLE, Status::DEVICE_ERROR}, "EFI stub: ERROR: Failed to locate PCI I/O handles'\r\n"},
      {"size probe finds none", {Service::LOCATE_HANDLE, Status::NOT_FOUND}, ""},
      {"size probe succeeds", {Service::LOCATE_HANDLE, Status::SUCCESS}, ""},
      {"pool", {Service::ALLOCATE_POOL, Status::OUT_OF_RESOURCES},
       "EFI stub: ERROR: Failed to allocate memory for 'pci_handle'\r\n"},
      {"second lookup", {Service::LOCATE_HANDLE, Status::DEVICE_ERROR, 2},
       "EFI stub: ERROR: Failed to locate PCI I/O handles'\r\n"},
  };
  const efi::Handle bridge = bus.add({.bus = 1, .class_word = PCI_CLASS_PCI_BRIDGE});
  for (const Case &c : cases) {
    firmware.con_out().clear();
    const uint32_t handle_protocols = firmware.call_count(Service::HANDLE_PROTOCOL);
    firmware.inject(c.injection);
    stub::disable_bridge_bus_masters();
    EXPECT_EQ(console(), c.message) << c.name;
    EXPECT_EQ(firmware.call_count(Service::HANDLE_PROTOCOL), handle_protocols) << c.name;
    EXPECT_EQ(firmware.pool().live_blocks(), 0u) << c.name;
  }
  EXPECT_TRUE(connected(bridge));
  EXPECT_TRUE(masters(bridge));
}

}  // namespace
