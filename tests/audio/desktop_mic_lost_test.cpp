// A microphone that goes away while in use: the session's virtual microphone is unloaded from the
// sound server mid-recording, and the loss must be reported within a second.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include "common/time_scale.h"
#include "audio/level_meter.h"
#include "audio/mic.h"
#include "audio/take_audio.h"
#include "common/events.h"
#include "session_audio.h"

namespace ov::audio {
namespace {

using namespace std::chrono_literals;
using test::wait_until;

std::string remap_module() {
    const std::string mods = test::output_of("pactl list short modules");
    std::smatch m;
    if (std::regex_search(mods, m, std::regex(R"((\d+)\s+module-remap-source)"))) return m[1];
    return {};
}

TEST(DesktopMicLost, UnloadingTheMicrophoneIsReportedWithinASecond) {
    std::mutex mutex;
    std::vector<std::string> events;
    set_event_sink([&](std::optional<std::string>, std::string event, std::string) {
        std::lock_guard lock(mutex);
        events.push_back(event);
    });

    MicTestSlot slot;
    auto r = open_mic(std::nullopt);
    ASSERT_TRUE(std::holds_alternative<OpenMic>(r)) << std::get<std::string>(r);
    *slot.lock() = std::move(std::get<OpenMic>(r));
    auto buffer = (*slot.lock())->buffer;
    const std::uint32_t rate = (*slot.lock())->sample_rate;
    buffer->begin_recording(rate * 30);
    ASSERT_TRUE(wait_until([&] { return buffer->sample_count() > rate / 2; }, 10s));
    std::thread meter([&] { mic_level_loop(slot, buffer); });

    const std::string module = remap_module();
    ASSERT_FALSE(module.empty());
    ASSERT_EQ(test::run("pactl unload-module " + module), 0);
    const auto unloaded = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_until([&] { return buffer->error().has_value(); }, 3s));
    EXPECT_LT(std::chrono::steady_clock::now() - unloaded, ov::test::scaled(1s)) << *buffer->error();
    std::printf("reported as: %s\n", buffer->error()->c_str());

    meter.join();  // the meter ends after reporting the loss
    {
        std::lock_guard lock(mutex);
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events.back(), "mic-lost");
        EXPECT_EQ(events[events.size() - 2], "mic-level");
    }
    set_event_sink({});

    // What was recorded up to the loss is still there, and the loss is reported with it.
    auto test = slot.lock();
    const TakenAudio taken = take_audio_16k(*(*test)->buffer, rate);
    EXPECT_TRUE(taken.capture_failed);
    EXPECT_GE(taken.samples.size(), 8000u);
    // The failed microphone is stale whatever the settings say, and closing it does not wait.
    const auto closing = std::chrono::steady_clock::now();
    drop_stale_mic(*test, std::nullopt);
    EXPECT_FALSE(*test);
    EXPECT_LT(std::chrono::steady_clock::now() - closing, ov::test::scaled(500ms));

    // The device list follows the removal.
    EXPECT_TRUE(wait_until(
        [] {
            const auto names = list_input_devices();
            return std::find(names.begin(), names.end(), "Microphone") == names.end();
        },
        5s, 20ms));
}

}  // namespace
}  // namespace ov::audio
