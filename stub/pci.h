// PCI bus-master control before the exit from boot services.
#pragma once

#pragma GCC visibility push(hidden)

namespace stub {

// Stops PCI DMA that could outlive the firmware: disconnects the drivers of
// every PCI device off bus 0 except VGA-compatible display controllers, then
// clears the bus-master enable bit of every PCI-to-PCI bridge. Failures are
// reported as messages; the caller goes on in every case.
void disable_bridge_bus_masters();

}  // namespace stub

#pragma GCC visibility pop
