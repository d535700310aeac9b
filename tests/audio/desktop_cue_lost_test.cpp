// Cues after the output was lost: the sound server drops the player's stream (as when it
// restarts), and the next cues are heard on the speakers again.

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <regex>
#include <string>

#include "common/time_scale.h"
#include "dictation/cue_sounds.h"
#include "session_audio.h"

namespace ov::audio {
namespace {

using namespace std::chrono_literals;
using test::own_sink_inputs;
using test::wait_until;

// Plays the start cue every half second until the speakers carry it; true when they did.
bool heard_after_playing(test::SourceRecorder& rec) {
    std::size_t from = rec.size();
    auto next_play = std::chrono::steady_clock::now();
    return wait_until(
        [&] {
            if (std::chrono::steady_clock::now() >= next_play) {
                from = rec.size();
                dictation::play_start_cue();
                next_play = std::chrono::steady_clock::now() + 500ms;
            }
            const auto s = rec.samples();
            for (std::size_t i = from; i < s.size(); ++i) {
                if (std::fabs(s[i]) > 0.05f) return true;
            }
            return false;
        },
        15s, 20ms);
}

// Fault pinned: once the output was lost, the cues stayed silent until the program restarted.
TEST(DesktopCueLost, CuesAreHeardAgainAfterTheSoundServerDropsTheOutput) {
    test::SourceRecorder rec("speakers.monitor", 44100);
    ASSERT_TRUE(wait_until([&] { return rec.size() > 4410; }, 10s)) << "no data from speakers.monitor";
    ASSERT_TRUE(heard_after_playing(rec)) << "the first cue was not heard";
    ASSERT_TRUE(wait_until([&] { return !own_sink_inputs().empty(); }, 5s));

    // The server kills the player's stream, as its restart would (pacmd talks through the CLI module).
    ASSERT_EQ(test::run("pactl load-module module-cli-protocol-unix > /dev/null"), 0);
    for (const auto& id : own_sink_inputs()) ASSERT_EQ(test::run("pacmd kill-sink-input " + id), 0);
    ASSERT_TRUE(wait_until([&] { return own_sink_inputs().empty(); }, 5s));
    EXPECT_TRUE(heard_after_playing(rec)) << "no cue was heard after the output was lost";
}

}  // namespace
}  // namespace ov::audio
