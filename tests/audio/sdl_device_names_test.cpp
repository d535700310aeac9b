// SDL's numbering of a device that came back while its removed entry was still listed ("Plug (2)"
// for a plugged-back "Plug"), undone where nothing else carries the plain name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/audio/sdl_device_names.h"

namespace ov::platform::audio::sdl {
namespace {

using Names = std::vector<std::string>;

TEST(SdlDeviceNames, ANumberedNameStandsForThePlainOneOnlyWhenNoneCarriesIt) {
    const struct {
        Names sdl;
        Names shown;
    } cases[] = {
        {{"Microphone", "Plug (2)"}, {"Microphone", "Plug"}},                  // plugged back in
        {{"Plug", "Plug (2)"}, {"Plug", "Plug (2)"}},                          // two devices of one name
        {{"Plug (2)", "Plug (3)"}, {"Plug", "Plug (3)"}},                      // only the first stands for it
        {{"Plug (3)", "Plug"}, {"Plug (3)", "Plug"}},                          // the plain name listed later
        {{"Line (1)", "Line (02)", "(2)"}, {"Line (1)", "Line (02)", "(2)"}},  // not SDL's numbering
        {{"USB (Rear) (2)", "A (2) B"}, {"USB (Rear)", "A (2) B"}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown_device_names(c.sdl), c.shown) << testing::PrintToString(c.sdl);
    }
}

TEST(SdlDeviceNames, AShownNameLeadsBackToSdlsEntry) {
    const Names sdl = {"Microphone", "Plug (2)", "Speech (2)", "Speech"};
    EXPECT_EQ(index_of_shown_name(sdl, "Plug"), 1);
    EXPECT_EQ(index_of_shown_name(sdl, "Microphone"), 0);
    EXPECT_EQ(index_of_shown_name(sdl, "Speech"), 3);
    EXPECT_EQ(index_of_shown_name(sdl, "Speech (2)"), 2);
    EXPECT_EQ(index_of_shown_name(sdl, "Plug (2)"), -1);  // shown as "Plug"
    EXPECT_EQ(index_of_shown_name(sdl, "plug"), -1);      // names match exactly
}

}  // namespace
}  // namespace ov::platform::audio::sdl
