// The system information read from a prepared file tree.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "common/temp_dir.h"
#include "platform/sysinfo/system_info.h"

namespace ov::platform::sysinfo {
namespace {

namespace fs = std::filesystem;

// Creates missing parent folders first. The stream is a temporary, so the file is closed, and its
// text written out, by the end of the statement.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The layout carries the meaning: a vendor line has no tab, a device line one, a sub-device line
// two. The class line at the end must not be taken for a vendor.
constexpr const char* kPciIds =
    "# comment\n"
    "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
    "\t73bf  Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]\n"
    "10de  NVIDIA Corporation\n"
    "\t2504  GA106 [GeForce RTX 3060 Lite Hash Rate]\n"
    "\t\t1458 4074  sub-device\n"
    "1234  Technical Corp.\n"
    "\t1111  QEMU Virtual Video Controller\n"
    "C 00  Unclassified device\n";

TEST(SystemInfoParts, ReadTheirFiles) {
    // The kernel release is trimmed and put in brackets. Without PRETTY_NAME the text falls back
    // to NAME, then to "Linux", and an empty release adds no brackets.
    EXPECT_EQ(os_text("NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "6.1.0-18-amd64\n"),
              "Debian GNU/Linux 12 (bookworm) (6.1.0-18-amd64)");
    EXPECT_EQ(os_text("NAME=Arch\n", ""), "Arch");
    EXPECT_EQ(os_text("", ""), "Linux");

    // The kB figure is divided by 1048576 and rounded: 16318480 gives 15.56 and so 16. Exact
    // halves go to the even number: 1572864 is 1.5 and gives 2, 2621440 is 2.5 and also gives 2. A
    // missing or unreadable MemTotal gives 0.
    struct {
        const char* meminfo;
        std::uint64_t gb;
    } mem[] = {{"MemTotal:       16318480 kB\n", 16},
               {"MemTotal: 1572864 kB\n", 2},
               {"MemTotal: 2621440 kB\n", 2},
               {"MemFree: 1 kB\n", 0},
               {"MemTotal: lots\n", 0}};
    for (const auto& c : mem) EXPECT_EQ(memory_gigabytes(c.meminfo), c.gb) << c.meminfo;

    EXPECT_EQ(pci_device_name(kPciIds, 0x10de, 0x2504), "NVIDIA Corporation GA106 [GeForce RTX 3060 Lite Hash Rate]");
    EXPECT_EQ(pci_device_name(kPciIds, 0x10de, 0x4074), std::nullopt);  // a sub-device id is no device
    // The vendor is not in the list; that 1234 occurs there as a vendor id must not matter when it
    // is asked for as a device.
    EXPECT_EQ(pci_device_name(kPciIds, 0x8086, 0x1234), std::nullopt);

    for (const char* name : {"Microsoft Basic Display Adapter", "QEMU virtual video", "DisplayLink USB", "Parsec"})
        EXPECT_TRUE(is_filtered_adapter(name)) << name;
    // A vendor and chip name of a real card must pass the filter, or it would be missing from the
    // list.
    EXPECT_FALSE(is_filtered_adapter("NVIDIA Corporation GA106"));
}

TEST(SystemInfo, DescribesTheMachineFromItsFiles) {
    ov::test::TempDir dir;
    const fs::path root = dir.path();
    write(root / "etc/os-release", "PRETTY_NAME='Debian GNU/Linux 12 (bookworm)'\n");
    write(root / "proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
    write(root / "proc/meminfo", "MemTotal:       32768000 kB\n");
    write(root / "ids", kPciIds);
    // Builds a card the way sysfs lays it out: the entry under class/drm links to a device folder
    // with the id files, and that folder's "driver" link points to a folder named after the
    // driver.
    const auto card = [&](const char* name, const char* vendor, const char* device, const char* driver) {
        const fs::path dev = root / "devices" / name;
        write(dev / "vendor", vendor);
        write(dev / "device", device);
        fs::create_directories(root / "drivers" / driver);
        fs::create_symlink(root / "drivers" / driver, dev / "driver");
        fs::create_directories(root / "sys/class/drm" / name);
        fs::create_symlink(dev, root / "sys/class/drm" / name / "device");
    };
    // card1 is made before card0 on purpose: the result must follow the card names, not the order
    // of creation.
    card("card1", "0x10de\n", "0x2504\n", "nvidia");
    card("card0", "0x1002\n", "0x73bf\n", "amdgpu");
    // Its ids resolve to the QEMU entry of the list, so this card is filtered out and two of the
    // three remain.
    card("card2", "0x1234\n", "0x1111\n", "bochs-drm");
    // A connector of card0, not a card. It has no "device" link and must not add an entry.
    fs::create_directories(root / "sys/class/drm/card0-HDMI-A-1");
    // Only the nvidia module has a version file. For amdgpu the kernel release is shown as the
    // driver's version instead.
    write(root / "sys/module/nvidia/version", "535.104.05\n");

    // The id lists are tried in order: the first path does not exist, so the second is used.
    const SystemInfo info = load_system_info({root, {root / "missing", root / "ids"}});
    EXPECT_EQ(info.os, "Debian GNU/Linux 12 (bookworm) (6.1.0-18-amd64)");
    // 32768000 / 1048576 is 31.25, which rounds to 31.
    EXPECT_EQ(info.mem, 31u);
    ASSERT_EQ(info.gpus.size(), 2u);
    EXPECT_EQ(info.gpus[0],
              "Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / 6900 XT] (driver amdgpu "
              "6.1.0-18-amd64)");
    EXPECT_EQ(info.gpus[1], "NVIDIA Corporation GA106 [GeForce RTX 3060 Lite Hash Rate] (driver nvidia 535.104.05)");
}

TEST(SystemInfo, AnEmptyMachineKeepsTheDefaults) {
    ov::test::TempDir dir;
    // With no files and no id lists each part falls back to its default, and loading still returns
    // a record.
    const SystemInfo info = load_system_info({dir.path(), {}});
    EXPECT_EQ(info.os, "Linux");
    EXPECT_EQ(info.mem, 0u);
    EXPECT_TRUE(info.gpus.empty());
    // The real machine's record is read once and stays the same.
    EXPECT_EQ(&system_info(), &system_info());
}

}  // namespace
}  // namespace ov::platform::sysinfo
