#pragma once
// What the program tells about the machine in usage data, support messages and diagnostics: the
// operating system, the memory and the graphics adapters with their drivers.
//
// The Linux backend reads it from files only (os-release, /proc, /sys and the PCI id database);
// no program is started. Anything missing keeps its default.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::platform::sysinfo {

struct SystemInfo {
    std::string os = "Linux";       // "<pretty name> (<kernel release>)"
    std::uint64_t mem = 0;          // whole gigabytes (2^30 bytes), 0 when unknown
    std::vector<std::string> gpus;  // "<adapter> (driver <name> <version>)", virtual ones left out
};

// Where the backend reads from: "/" on a real machine, a prepared tree in tests.
struct SystemRoots {
    std::filesystem::path root = "/";
    std::vector<std::filesystem::path> pci_ids = {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"};
};

// Reads the facts afresh. Never fails. Blocking file reads: not for the window thread.
SystemInfo load_system_info(const SystemRoots& roots = {});

// The process-wide record: the first call loads it (other callers wait for it), every later
// call returns the same record. Any thread but the window thread.
const SystemInfo& system_info();

// The pieces, for tests.
std::string os_text(std::string_view os_release, std::string_view kernel_release);
std::uint64_t memory_gigabytes(std::string_view meminfo);
// The "vendor device" name of a PCI device from the id database's text; none when unknown.
std::optional<std::string> pci_device_name(std::string_view pci_ids, std::uint16_t vendor, std::uint16_t device);
// Adapters that are no real graphics card (virtual, mirroring, remote-desktop ones).
bool is_filtered_adapter(std::string_view name);

}  // namespace ov::platform::sysinfo
