#pragma once
// Which of Mesa's Vulkan drivers the GPU build need not load. The Vulkan loader loads every
// installed driver while it looks for devices, and some are heavy: the AMD one and the software
// one bring a compiler of tens of megabytes, which made the GPU build's start (and with it the
// GPU check at every program start) two to three times slower on a machine without that hardware.

#include <filesystem>
#include <string>

namespace ov::worker {

// The loader's driver filter (VK_LOADER_DRIVERS_DISABLE) for this machine: the software driver
// always (the speech library never computes on a processor-type device unless told which devices
// to use), and the AMD and Intel drivers when `pci_devices` (normally /sys/bus/pci/devices) lists
// devices but no display controller of that maker. A folder that cannot be read or lists nothing
// (a container without the bus) leaves every hardware driver in.
std::string vulkan_drivers_to_skip(const std::filesystem::path& pci_devices);

}  // namespace ov::worker
