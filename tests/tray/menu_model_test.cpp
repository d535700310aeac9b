// The tray's pictures and the texts of its generated items, each checked on its own.
#include <gtest/gtest.h>

#include <set>

#include "tray/menu_model.h"
#include "tray/tray_icons.h"

using namespace ov::tray;
using ov::platform::tray::Icon;

namespace {

// Pixels lie row by row, four bytes each in the order alpha, red, green, blue. For x 16, y 1 at
// width 32 the offset is (32 + 16) * 4 = 192. No bounds are checked for x and y, so they must lie
// inside the picture.
std::array<std::uint8_t, 4> pixel(const Icon& icon, std::size_t size_index, int x, int y) {
    const auto& img = icon.at(size_index);
    const auto* p = &img.argb[(std::size_t(y) * img.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

}  // namespace

TEST(TrayIcons, TheStillIconAndTheFramesAreTheBadgeInThreeSizesAndEveryFrameLooksDifferent) {
    const Icon idle = idle_icon();
    const auto frames = load_tray_frames();
    ASSERT_EQ(frames.size(), 24u);
    // Fatal, because the loop below uses the same index for kIconSizes.
    ASSERT_EQ(idle.size(), 3u);
    for (std::size_t i = 0; i < idle.size(); ++i) {
        EXPECT_EQ(idle[i].width, kIconSizes[i]);
        EXPECT_EQ(idle[i].height, kIconSizes[i]);
        EXPECT_EQ(idle[i].argb.size(), std::size_t(kIconSizes[i]) * kIconSizes[i] * 4);
    }
    // 32 px: cut corners are see-through, the badge's edge is opaque yellow, the bubble's middle
    // under the mark's row is near black.
    EXPECT_EQ(pixel(idle, 2, 0, 0)[0], 0);
    EXPECT_EQ(pixel(idle, 2, 16, 1), (std::array<std::uint8_t, 4>{0xFF, 0xFF, 0xD2, 0x1F}));
    EXPECT_EQ(pixel(idle, 2, 16, 19), (std::array<std::uint8_t, 4>{0xFF, 0x11, 0x11, 0x11}));

    // Starts with the still icon, so a frame that looks like it is reported as well as two frames
    // that match: all 25 pictures must differ.
    std::set<std::vector<std::uint8_t>> seen{idle[2].argb};
    for (const Icon& f : frames) {
        ASSERT_EQ(f.size(), 3u);
        // Outside the bubble a frame is the still icon.
        EXPECT_EQ(pixel(f, 2, 16, 1), pixel(idle, 2, 16, 1));
        EXPECT_EQ(pixel(f, 2, 0, 0), pixel(idle, 2, 0, 0));
        EXPECT_TRUE(seen.insert(f[2].argb).second) << "two pictures alike";
    }
}

// In menu labels a single underscore marks the access key and would vanish from a device or style
// name; doubled, it is shown as itself. An ampersand has no such role and stays.
TEST(TrayTexts, LabelsDoubleUnderscoresAndKeepAmpersands) {
    EXPECT_EQ(escape_label("My_Style & Co"), "My__Style & Co");
    EXPECT_EQ(escape_label("__"), "____");
    EXPECT_EQ(escape_label(""), "");
}

// The short name runs from the first "(" to the last ")", so inner brackets survive: "Headset (2-
// Wireless (USB))" gives "2- Wireless (USB)". If that part is blank, or the brackets are missing
// or in the wrong order, the whole trimmed name is used.
TEST(TrayTexts, MicrophoneShortNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"Microphone (USB Audio Device)", "USB Audio Device"},
        {"Headset (2- Wireless (USB))", "2- Wireless (USB)"},
        {"Plain mic", "Plain mic"},
        {"  Spaced  ", "Spaced"},
        {"Empty ()", "Empty ()"},
        {"Blank ( )", "Blank ( )"},
        {"Open only (", "Open only ("},
        {"Close first ) then (", "Close first ) then ("},
        {"( padded )", "padded"},
    };
    for (const auto& [name, want] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(mic_short_name(name), want);
    }
    EXPECT_EQ(mic_menu_label(std::nullopt), "Microphone: Default");
    // The name is shortened first and then escaped: "Mic (My_Card)" becomes "My_Card" and then
    // "My__Card".
    EXPECT_EQ(mic_menu_label(std::string("Mic (My_Card)")), "Microphone: My__Card");
}

// Devices are compared by their untrimmed names. " Desk Mic " matches the first device, but "Desk
// Mic" does not and gets an extra entry at the end, although both have the same trimmed label.
TEST(TrayTexts, MicrophoneEntriesKeepAChosenDeviceThatIsGone) {
    const std::vector<std::string> devices = {" Desk Mic ", "Headset"};
    struct Case {
        std::optional<std::string> mic;
        std::vector<std::string> labels;
        std::vector<bool> checked;
    };
    const Case cases[] = {
        {std::nullopt, {"System default", "Desk Mic", "Headset"}, {true, false, false}},
        {" Desk Mic ", {"System default", "Desk Mic", "Headset"}, {false, true, false}},
        {"Desk Mic",
         {"System default", "Desk Mic", "Headset", "Desk Mic (not connected)"},
         {false, false, false, true}},
        {"Gone", {"System default", "Desk Mic", "Headset", "Gone (not connected)"}, {false, false, false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mic.value_or("<default>"));
        const auto entries = mic_entries(devices, c.mic);
        // The device count shows where the connected devices end. Entry 0 is the default and
        // entries 1 to 2 are the devices here, so an entry at index 3 is the chosen one that is
        // gone.
        const auto items = mic_items(entries, devices.size(), c.mic);
        std::vector<std::string> labels;
        std::vector<bool> checked;
        for (std::size_t i = 0; i < items.size(); ++i) {
            labels.push_back(items[i].label);
            checked.push_back(items[i].checked);
            // The id carries the position in entries and not the name, so a click can be led back
            // to the exact reported name.
            EXPECT_EQ(items[i].id, "mic:" + std::to_string(i));
            EXPECT_EQ(items[i].kind, ItemKind::check);
        }
        EXPECT_EQ(labels, c.labels);
        EXPECT_EQ(checked, c.checked);
        // The default is an entry without a name, which stays distinct from any device name.
        EXPECT_FALSE(entries[0]);
        if (entries.size() > 1) EXPECT_EQ(entries[1], " Desk Mic ") << "entries keep the reported name";
    }
}

TEST(TrayTexts, ItemPositions) {
    EXPECT_EQ(item_position("lang:0", "lang:"), 0u);
    EXPECT_EQ(item_position("lang:12", "lang:"), 12u);
    // After the prefix only digits up to the end are allowed, so a sign, a blank or a trailing
    // letter is refused. The last one has digits only but is too large to be accepted.
    for (const char* bad : {"lang:", "lang:-1", "lang:1x", "lang: 1", "mic:1", "lang:99999999999"})
        EXPECT_FALSE(item_position(bad, "lang:")) << bad;
}
