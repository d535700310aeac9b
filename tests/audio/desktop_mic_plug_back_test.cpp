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
using test::wait_until;

// PipeWire's stale answer comes about once in fifty plug-backs here (a third of them on a
// user's machine): enough rounds that it shows.
constexpr int kRounds = 200;

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

std::string default_source_name() {
    const std::string info = test::output_of("pactl info");
    std::smatch m;
    if (std::regex_search(info, m, std::regex(R"(Default Source: (\S+))"))) return m[1];
    return {};
}

// Plugs in the microphone "Plug" (fed by the session's "speech" output); its module.
std::string plug_in() {
    return trimmed(
        test::output_of("pactl load-module module-remap-source master=speech.monitor source_name=plug "
                        "source_properties=device.description=Plug"));
}

bool listed(const std::string& name) {
    const auto names = list_input_devices();
    return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(DesktopMicPlugBack, EachRecordingAfterAPlugBackOpensThePluggedMicrophoneByName) {
    // What the dictation thread keeps between recordings.
    std::optional<OpenMic> slot;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string module = plug_in();
        ASSERT_FALSE(module.empty());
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
        ASSERT_EQ(test::run("pactl unload-module " + module), 0);
        ASSERT_TRUE(wait_until([&] { return slot->buffer->error().has_value(); }, 3s)) << "the unplug went unseen";
        ASSERT_TRUE(wait_until([] { return default_source_name() != "plug"; }, 5s));
    }
    slot.reset();
}

}  // namespace
}  // namespace ov::audio
