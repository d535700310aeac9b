// A microphone unplugged and plugged back in, then made the default again, over and over, as a
// user does: the next recording after each plug-back must open that microphone by its name (so
// that its next unplug is seen), never the source the sound server fell back to meanwhile. Run
// on both sound servers of the desktop session (PulseAudio, and PipeWire's PulseAudio service,
// which does not always tell a connected client that the default changed).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <regex>
#include <string>

#include "audio/mic.h"
#include "session_audio.h"

namespace ov::audio {
namespace {

using namespace std::chrono_literals;
using test::default_source_name;
using test::wait_until;

// PipeWire's stale answer comes about once in fifty plug-backs here (a third of them on a
// user's machine): enough rounds, over the two cases, that it shows.
constexpr int kRounds = 100;

// The microphone "Plug" (fed by the session's "speech" output), plugged in while this lives.
struct Plugged : test::RemappedSource {
    Plugged() : RemappedSource("speech.monitor", "plug", "Plug") {}
    int unplug() { return unload(); }
};

bool listed(const std::string& name) {
    const auto names = list_input_devices();
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Plugs back and unplugs "Plug" `rounds` times; each recording in between must open it by name.
void plug_back_rounds(int rounds) {
    // What the dictation thread keeps between recordings.
    std::optional<OpenMic> slot;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Plugged plug;
        ASSERT_FALSE(plug.module.empty());
        ASSERT_EQ(test::run("pactl set-default-source plug"), 0);
        ASSERT_EQ(default_source_name(), "plug");
        // At a person's pace: the device list shows it before the next recording starts.
        ASSERT_TRUE(wait_until([] { return listed("Plug"); }, 5s));

        // A recording starts: a stale microphone is closed, then the default is opened.
        drop_stale_mic(slot, std::nullopt);
        EXPECT_FALSE(slot) << "the microphone lost last round was kept";
        if (!slot) {
            auto opened = open_mic(std::nullopt);
            ASSERT_TRUE(std::holds_alternative<OpenMic>(opened)) << std::get<std::string>(opened);
            slot.emplace(std::move(std::get<OpenMic>(opened)));
        }
        ASSERT_EQ(slot->device_name, "Plug") << "opened the source the server fell back to";
        slot->buffer->begin_recording(slot->sample_rate * 30);

        // Unplugged mid-recording: the loss is seen, rather than the stream moved elsewhere.
        ASSERT_EQ(plug.unplug(), 0);
        ASSERT_TRUE(wait_until([&] { return slot->buffer->error().has_value(); }, 3s)) << "the unplug went unseen";
        ASSERT_TRUE(wait_until([] { return default_source_name() != "plug"; }, 5s));
        // Nobody plugs a microphone back within milliseconds: the device list has let it go first.
        ASSERT_TRUE(wait_until([] { return !listed("Plug"); }, 5s)) << "the unplugged microphone stays listed";
    }
}

// With the session's own microphone beside it, the server falls back to that one: a stale
// default records from the wrong microphone.
TEST(DesktopMicPlugBack, BesideASecondMicrophone) { plug_back_rounds(kRounds); }

// The only microphone: the server falls back to an output's monitor, which is opened as "the
// default", so a stale default also leaves the next unplug unseen.
TEST(DesktopMicPlugBack, AsTheOnlyMicrophone) {
    const std::string args =
        "master=speech.monitor source_name=microphone source_properties=device.description=Microphone";
    const std::string modules = test::output_of("pactl list short modules");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        modules, m, std::regex(R"((\d+)\s+module-remap-source\s+master=speech\.monitor source_name=microphone)")));
    ASSERT_EQ(test::run("pactl unload-module " + m[1].str()), 0);
    plug_back_rounds(kRounds);
    // The session's microphone comes back for whatever runs next.
    EXPECT_FALSE(test::output_of("pactl load-module module-remap-source " + args).empty());
    EXPECT_EQ(test::run("pactl set-default-source microphone"), 0);
}

}  // namespace
}  // namespace ov::audio
