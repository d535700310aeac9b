// The cue player's output between dictations: it is closed once the player has been idle for its
// idle time (no stream of ours left on the sound server), and the next cue opens it again and is
// heard whole.

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <regex>
#include <string>

#include "common/time_scale.h"
#include "dictation/cue_sounds.h"
#include "platform/sounds/sounds.h"
#include "session_audio.h"

namespace ov::audio {
namespace {

using namespace std::chrono_literals;
using test::own_sink_inputs;
using test::wait_until;

constexpr std::uint32_t kRate = 44100;
constexpr float kLoud = 0.05f;  // the chime peaks near 0.16 of full scale

// Plays the start cue once and waits for it to reach the speakers and end; how long it was loud
// (first to last loud sample, in samples), or 0 when it was not heard.
std::size_t loud_span_of_cue(platform::sounds::Player& player, test::SourceRecorder& rec) {
    const std::size_t from = rec.size();
    player.play_async(dictation::start_cue_wav());
    std::size_t first = 0;
    const bool heard = wait_until(
        [&] {
            const auto s = rec.samples();
            for (std::size_t i = from; i < s.size(); ++i) {
                if (std::fabs(s[i]) > kLoud) {
                    first = i;
                    return s.size() > i + kRate / 2;  // the 0.2 s cue and some silence after it
                }
            }
            return false;
        },
        10s, 20ms);
    if (!heard) return 0;
    const auto s = rec.samples();
    std::size_t last = first;
    for (std::size_t i = first; i < first + kRate / 2; ++i) {
        if (std::fabs(s[i]) > kLoud) last = i;
    }
    return last - first + 1;
}

// Fault pinned: the output opened for the first cue stayed open for good, keeping the sound
// system's mixing thread busy while the program sat idle.
TEST(DesktopCueIdle, OutputClosesWhenIdleAndTheNextCueIsHeardWhole) {
    test::SourceRecorder rec("speakers.monitor", kRate);
    ASSERT_TRUE(wait_until([&] { return rec.size() > kRate / 10; }, 10s)) << "no data from speakers.monitor";
    ASSERT_TRUE(own_sink_inputs().empty());

    platform::sounds::Player player(500ms);
    ASSERT_GT(loud_span_of_cue(player, rec), 0u) << "the first cue was not heard";
    // A cue right after plays on the output still open: the reference for a whole cue.
    const std::size_t warm = loud_span_of_cue(player, rec);
    ASSERT_GT(warm, 0u) << "the second cue was not heard";

    // A starved sound server may garble one playing in its monitor: one whole hearing of a cue on
    // a reopened output is what must show, out of a few.
    std::string spans;
    bool whole = false;
    for (int attempt = 0; attempt < 3 && !whole; ++attempt) {
        ASSERT_TRUE(wait_until([&] { return own_sink_inputs().empty(); }, 10s, 50ms))
            << "the output stayed open after the idle time";
        const std::size_t reopened = loud_span_of_cue(player, rec);
        ASSERT_GT(reopened, 0u) << "no cue was heard after the output was closed";
        spans += " " + std::to_string(reopened);
        whole = reopened * 10 >= warm * 9;
    }
    EXPECT_TRUE(whole) << "a cue on a reopened output was cut short: loud for" << spans << " samples against " << warm
                       << " on an open one";
    EXPECT_TRUE(wait_until([&] { return own_sink_inputs().empty(); }, 10s, 50ms));
}

}  // namespace
}  // namespace ov::audio
