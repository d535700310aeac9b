/*
 * Collects the vendor ids of the display controllers found under a PCI device folder and turns
 * their absence into a comma-separated list of driver name patterns.
 */
#include "core/vulkan_drivers.h"

#include <fstream>
#include <set>
#include <system_error>

namespace ov::worker {

namespace {

std::string first_line(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

std::string vulkan_drivers_to_skip(const std::filesystem::path& pci_devices) {
    std::string skip = "*lvp*";
    std::set<std::string> makers;  // vendor ids of display controllers (PCI class 0x03....)
    bool any_device = false;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(pci_devices, ec), end; !ec && it != end; it.increment(ec)) {
        any_device = true;
        if (first_line(it->path() / "class").rfind("0x03", 0) == 0) makers.insert(first_line(it->path() / "vendor"));
    }
    // A scan that broke off may have missed a card, so its partial vendor set must not rule out
    // any hardware driver.
    if (ec || !any_device) return skip;
    if (!makers.count("0x1002")) skip += ",*radeon*";  // AMD: radv
    if (!makers.count("0x8086")) skip += ",*intel*";   // Intel: anv and hasvk
    return skip;
}

}  // namespace ov::worker
