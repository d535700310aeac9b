// This file holds the Linux backend of the system information: os-release and the kernel
// release, /proc/meminfo, and the DRM cards of /sys named through the PCI id database.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <system_error>

#include "platform/sysinfo/system_info.h"

namespace ov::platform::sysinfo {

namespace fs = std::filesystem;

namespace {

// Returns at most `cap` bytes and silently cuts a longer file. The size isn't asked for first
// because /proc files report a size of 0 although they have content. A missing path, a directory
// or a file that can't be opened gives none.
std::optional<std::string> read_small_file(const fs::path& path, std::size_t cap = 1 << 16) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(cap, '\0');
    in.read(text.data(), static_cast<std::streamsize>(cap));
    // A file shorter than `cap` ends the read early, which is the normal case; gcount() then cuts
    // the buffer to the bytes really read.
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

std::string trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return std::string(s);
}

// The value of KEY=value in an os-release text, unquoted.
std::string os_release_value(std::string_view text, std::string_view key) {
    // Takes one line per round and cuts it off the front of `text`; a last line without a newline
    // is still handled.
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // The key must start the line and be followed at once by '=', so looking for NAME passes
        // over PRETTY_NAME=. The size test comes first and keeps line[key.size()] in range.
        if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != '=') continue;
        std::string_view value = line.substr(key.size() + 1);
        std::string out;
        const bool quoted = !value.empty() && (value.front() == '"' || value.front() == '\'');
        // Drops the enclosing quotes: "Foo 1" with its quotes is 7 characters, so substr(1, 5)
        // leaves Foo 1.
        if (quoted) value = value.substr(1, value.size() >= 2 && value.back() == value.front() ? value.size() - 2 : 1);
        for (std::size_t i = 0; i < value.size(); ++i) {
            // A backslash is dropped and the character after it taken literally, so \" becomes a
            // plain quote; a lone backslash at the very end stays.
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            out += value[i];
        }
        return trim(out);
    }
    // A missing key looks the same as an empty value; os_text moves on to its next choice in both
    // cases.
    return {};
}

// Reads an id file of /sys such as "0x12ab" plus newline; base 16 accepts the 0x prefix.
std::optional<std::uint16_t> read_hex_id(const fs::path& path) {
    const auto text = read_small_file(path, 64);
    if (!text) return std::nullopt;
    char* end = nullptr;
    const std::string t = trim(*text);
    const unsigned long v = std::strtoul(t.c_str(), &end, 16);
    // An empty text would parse as 0 with `end` on the terminator, so it needs its own test.
    // Trailing characters and values over 16 bits are refused too, rather than cut down to some
    // other device's id.
    if (t.empty() || *end != '\0' || v > 0xffff) return std::nullopt;
    return static_cast<std::uint16_t>(v);
}

// The adapter's line, or none when its name marks it as no real graphics card.
std::optional<std::string> adapter_text(const SystemRoots& roots, const std::string& pci_ids, const fs::path& device) {
    std::error_code ec;
    // `driver` is a symlink to the driver's directory, so the last part of its target is the
    // driver's name. With no driver bound, the read fails and the name stays empty.
    std::string driver = fs::read_symlink(device / "driver", ec).filename().string();
    std::string name;
    const auto vendor = read_hex_id(device / "vendor");
    const auto product = read_hex_id(device / "device");
    if (vendor && product) {
        if (auto known = pci_device_name(pci_ids, *vendor, *product)) {
            name = *known;
        } else {
            char buffer[32];
            // Zero-padded to the four digits the id database uses: 0x1234 and 0xab give "PCI
            // device 1234:00ab".
            std::snprintf(buffer, sizeof buffer, "PCI device %04x:%04x", *vendor, *product);
            name = buffer;
        }
    } else {
        name = driver.empty() ? "unknown adapter" : driver;
    }
    // Tested on the final name, so an adapter known only by its driver's name is filtered by that
    // name.
    if (is_filtered_adapter(name)) return std::nullopt;
    std::string version;
    if (!driver.empty()) {
        if (auto v = read_small_file(roots.root / "sys/module" / driver / "version", 256)) version = trim(*v);
        // A driver without a version file of its own gets the kernel release, since modules from
        // the kernel tree are versioned with it.
        if (version.empty()) {
            if (auto k = read_small_file(roots.root / "proc/sys/kernel/osrelease", 256)) version = trim(*k);
        }
    }
    std::string text = name + " (driver " + (driver.empty() ? std::string("unknown") : driver);
    if (!version.empty()) text += " " + version;
    return text + ")";
}

}  // namespace

// Tries PRETTY_NAME, then NAME, then plain "Linux", so the result is never empty. The kernel part,
// with its parentheses, is left out when the release is blank.
std::string os_text(std::string_view os_release, std::string_view kernel_release) {
    std::string name = os_release_value(os_release, "PRETTY_NAME");
    if (name.empty()) name = os_release_value(os_release, "NAME");
    if (name.empty()) name = "Linux";
    const std::string kernel = trim(kernel_release);
    return kernel.empty() ? name : name + " (" + kernel + ")";
}

std::uint64_t memory_gigabytes(std::string_view meminfo) {
    const auto at = meminfo.find("MemTotal:");
    if (at == std::string_view::npos) return 0;
    // Skips the 9 characters of "MemTotal:" and copies a short piece, because strtoull needs a
    // terminated string and a view has none. The number is in KiB: 16303248 / 1048576 is about
    // 15.5, reported as 16.
    const std::string rest(meminfo.substr(at + 9, 64));
    char* end = nullptr;
    const unsigned long long kib = std::strtoull(rest.c_str(), &end, 10);
    if (end == rest.c_str()) return 0;
    // Rounded to the nearest whole gigabyte, halves to the even neighbour.
    return static_cast<std::uint64_t>(std::nearbyint(static_cast<double>(kib) / (1024.0 * 1024.0)));
}

// One pass over the database text. A vendor line starts in the first column, its devices follow
// with one tab and their subsystems with two. Ids are compared as text, in lower-case hex.
std::optional<std::string> pci_device_name(std::string_view ids, std::uint16_t vendor, std::uint16_t device) {
    char vendor_hex[8], device_hex[8];
    std::snprintf(vendor_hex, sizeof vendor_hex, "%04x", vendor);
    std::snprintf(device_hex, sizeof device_hex, "%04x", device);
    std::string vendor_name;
    bool in_vendor = false;
    while (!ids.empty()) {
        const auto end = ids.find('\n');
        std::string_view line = ids.substr(0, end);
        ids = end == std::string_view::npos ? std::string_view{} : ids.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() != '\t') {
            if (in_vendor) break;  // the vendor's devices ended without ours
            // Four id digits and two spaces come before the name, which therefore starts at 6.
            if (line.size() > 6 && line.substr(0, 4) == vendor_hex && line.substr(4, 2) == "  ") {
                in_vendor = true;
                vendor_name = trim(line.substr(6));
            }
            if (line.rfind("C ", 0) == 0) break;  // the device classes follow the vendors
            continue;
        }
        // The same layout shifted by the leading tab, so the name starts at 7. Device lines of
        // other vendors are skipped here, as the same device id can occur under several vendors.
        if (!in_vendor || line.size() < 7 || line[1] == '\t') continue;  // sub-devices
        if (line.substr(1, 4) == device_hex && line.substr(5, 2) == "  ")
            return vendor_name + " " + trim(line.substr(7));
    }
    // A known vendor with an unknown device also ends here; adapter_text then shows the bare ids.
    return std::nullopt;
}

bool is_filtered_adapter(std::string_view name) {
    // Matches anywhere in the name and in any case, also inside longer words, so a word added here
    // must not occur in the name of a real card. The pattern is compiled once, on first use.
    static const std::regex filter("Virtual|DisplayLink|Basic|Parsec|Meta", std::regex::icase);
    return std::regex_search(name.begin(), name.end(), filter);
}

SystemInfo load_system_info(const SystemRoots& roots) {
    SystemInfo info;
    auto release = read_small_file(roots.root / "etc/os-release");
    // /etc/os-release takes precedence; the copy in /usr/lib is read only when that one can't be.
    if (!release) release = read_small_file(roots.root / "usr/lib/os-release");
    const auto kernel = read_small_file(roots.root / "proc/sys/kernel/osrelease", 256);
    info.os = os_text(release.value_or(""), kernel.value_or(""));
    if (auto meminfo = read_small_file(roots.root / "proc/meminfo")) info.mem = memory_gigabytes(*meminfo);

    std::string pci_ids;
    for (const auto& path : roots.pci_ids) {
        // The first readable database wins and the others aren't consulted. It needs the 16 MiB
        // cap, as the default 64 KiB would cut off most vendors.
        if (auto text = read_small_file(path, 16 << 20)) {
            pci_ids = std::move(*text);
            break;
        }
    }
    // card0, card1, ... (not their connectors, card0-HDMI-A-1), each device once.
    std::vector<std::pair<int, fs::path>> cards;
    std::error_code ec;
    // With `ec`, a missing directory gives an empty range instead of an exception, and the list of
    // adapters stays empty.
    for (const auto& entry : fs::directory_iterator(roots.root / "sys/class/drm", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() <= 4 || name.rfind("card", 0) != 0) continue;
        if (!std::all_of(name.begin() + 4, name.end(),
                         [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            continue;
        // The number is kept as an int so that card2 sorts before card10, which comparing names
        // would reverse.
        cards.emplace_back(std::atoi(name.c_str() + 4), entry.path() / "device");
    }
    std::sort(cards.begin(), cards.end());
    std::set<fs::path> seen;
    for (const auto& [number, device] : cards) {
        // Resolves the symlinks so that two cards on one device compare equal; the lowest number
        // is kept. If that fails, the unresolved path serves as the key.
        const auto real = fs::weakly_canonical(device, ec);
        if (!seen.insert(ec ? device : real).second) continue;
        if (auto text = adapter_text(roots, pci_ids, device)) info.gpus.push_back(std::move(*text));
    }
    return info;
}

const SystemInfo& system_info() {
    static const SystemInfo info = load_system_info();  // thread-safe once
    return info;
}

}  // namespace ov::platform::sysinfo
