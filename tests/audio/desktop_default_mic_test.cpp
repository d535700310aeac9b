// The default microphone against the session's sound server while the user changes the system's
// default source: the program's choice follows it, a microphone opened on the old default counts
// as stale, the new one is lost (not moved elsewhere) when its source goes, and a default that is
// the monitor of an output (a source SDL does not list) still opens.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "audio/mic.h"
#include "session_audio.h"

namespace ov::audio {
namespace {

using namespace std::chrono_literals;
using test::default_source_name;
using test::wait_until;

// The session's sources deliver their first block about 1.3 s after a stream opens.
constexpr auto kFirstData = 10s;

// Sets the session's default source for one test and puts the session's own back afterwards.
struct DefaultSource {
    explicit DefaultSource(const std::string& name) {
        EXPECT_EQ(test::run("pactl set-default-source " + name), 0);
        EXPECT_EQ(default_source_name(), name);
    }
    ~DefaultSource() { (void)test::run("pactl set-default-source microphone"); }
};

// A second virtual microphone "Second" (the monitor of the speakers), unloaded at the end.
struct SecondMicrophone : test::RemappedSource {
    SecondMicrophone() : RemappedSource("speakers.monitor", "second", "Second") {}
};

bool listed(const std::string& name) {
    const auto names = list_input_devices();
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::optional<std::string> default_mic_name() {
    auto d = select_mic(std::nullopt);
    return d ? std::optional<std::string>(d->name) : std::nullopt;
}

TEST(DesktopDefaultMic, FollowsTheSystemDefaultAndLosesANewDefaultThatGoesAway) {
    SecondMicrophone second;
    ASSERT_FALSE(second.module.empty());
    ASSERT_TRUE(wait_until([] { return listed("Second"); }, 5s));
    auto opened = open_mic(std::nullopt);
    ASSERT_TRUE(std::holds_alternative<OpenMic>(opened)) << std::get<std::string>(opened);
    std::optional<OpenMic> slot = std::move(std::get<OpenMic>(opened));
    EXPECT_EQ(slot->device_name, "Microphone");

    DefaultSource moved("second");
    // The program learns the change from the sound server (SDL alone keeps the first default).
    ASSERT_TRUE(wait_until([] { return default_mic_name() == "Second"; }, 5s)) << default_mic_name().value_or("none");
    // The open microphone is no longer the default: stale, so the next recording reopens.
    drop_stale_mic(slot, std::nullopt);
    EXPECT_FALSE(slot);

    auto reopened = open_mic(std::nullopt);
    ASSERT_TRUE(std::holds_alternative<OpenMic>(reopened)) << std::get<std::string>(reopened);
    OpenMic mic = std::move(std::get<OpenMic>(reopened));
    EXPECT_EQ(mic.device_name, "Second");
    ASSERT_TRUE(wait_until([&] { return mic.buffer->data_seen(); }, kFirstData));
    mic.buffer->begin_recording(mic.sample_rate * 30);
    // Its source goes: the stream ends and the loss is reported, rather than the stream being
    // moved to the session's other microphone.
    ASSERT_EQ(second.unload(), 0);
    EXPECT_TRUE(wait_until([&] { return mic.buffer->error().has_value(); }, 3s));
    mic.close();
}

TEST(DesktopDefaultMic, AnOutputsMonitorAsTheDefaultIsOpenedAndDelivers) {
    DefaultSource monitor("speech.monitor");
    ASSERT_TRUE(wait_until([] { return default_mic_name() == "Monitor of Speech"; }, 5s))
        << default_mic_name().value_or("none");
    EXPECT_FALSE(listed("Monitor of Speech"));
    auto opened = open_mic(std::nullopt);
    ASSERT_TRUE(std::holds_alternative<OpenMic>(opened)) << std::get<std::string>(opened);
    OpenMic mic = std::move(std::get<OpenMic>(opened));
    EXPECT_EQ(mic.device_name, "Monitor of Speech");
    EXPECT_GT(mic.sample_rate, 0u);
    EXPECT_TRUE(wait_until([&] { return mic.buffer->data_seen(); }, kFirstData));
    EXPECT_FALSE(mic.buffer->error());
}

}  // namespace
}  // namespace ov::audio
