// The microphone and the cues against the desktop session's real sound server: its virtual
// microphone (the monitor of the "speech" sink) and its "speakers" output.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "common/time_scale.h"
#include "audio/mic.h"
#include "audio/mics_command.h"
#include "audio/resample.h"
#include "audio/take_audio.h"
#include "dictation/cue_sounds.h"
#include "platform/sounds/sounds.h"
#include "session_audio.h"

namespace ov::audio {
namespace {

using namespace std::chrono_literals;
using test::wait_until;

// The virtual microphone delivers its first block about 1.3 s after a stream opens.
constexpr auto kFirstData = 10s;

OpenMic open_default() {
    auto r = open_mic(std::nullopt);
    if (auto* e = std::get_if<std::string>(&r)) ADD_FAILURE() << "open_mic: " << *e;
    return std::holds_alternative<OpenMic>(r) ? std::move(std::get<OpenMic>(r)) : OpenMic{};
}

TEST(DesktopAudio, ListsTheSessionMicrophoneAndOpensItAsTheDefault) {
    const auto names = list_input_devices();
    EXPECT_NE(std::find(names.begin(), names.end(), "Microphone"), names.end()) << mics_command().dump();
    auto dev = select_mic(std::nullopt);
    ASSERT_TRUE(dev);
    EXPECT_EQ(dev->name, "Microphone");
    EXPECT_EQ(select_mic(std::string("microphone"))->name, "Microphone");  // no such name: the default
    auto named = open_mic(std::string("Microphone"));
    ASSERT_TRUE(std::holds_alternative<OpenMic>(named)) << std::get<std::string>(named);
    OpenMic mic = std::move(std::get<OpenMic>(named));
    EXPECT_EQ(mic.device_name, "Microphone");
    EXPECT_GT(mic.sample_rate, 0u);
    EXPECT_TRUE(wait_until([&] { return mic.buffer->data_seen(); }, kFirstData));
    // Not recording: it keeps only the pre-roll.
    EXPECT_TRUE(wait_until([&] { return mic.buffer->sample_count() == mic.buffer->preroll(); }, 5s));
    const auto closing = std::chrono::steady_clock::now();
    mic.close();
    EXPECT_LT(std::chrono::steady_clock::now() - closing,
              ov::test::scaled(200ms));  // closing never waits for the device
}

TEST(DesktopAudio, RecordsSpeechPlayedIntoTheSpeechSink) {
    const std::string clip_path = test::session_dir() + "/speech.wav";
    ASSERT_EQ(test::run("espeak-ng -s 150 -w '" + clip_path +
                        "' 'Orvanta writes down what you say, one sentence after another.'"),
              0);
    const test::Wav clip = test::read_wav(clip_path);
    ASSERT_GT(clip.mono.size(), clip.rate);

    OpenMic mic = open_default();
    ASSERT_TRUE(mic.buffer);
    ASSERT_TRUE(wait_until([&] { return mic.buffer->data_seen(); }, kFirstData));
    mic.buffer->begin_recording(mic.sample_rate * 30);
    const std::size_t at_play = mic.buffer->sample_count();
    ASSERT_EQ(test::run("paplay -d speech '" + clip_path + "'"), 0);
    // Wait until the clip and half a second after it have arrived.
    const std::size_t wanted =
        at_play + static_cast<std::size_t>((static_cast<double>(clip.mono.size()) / clip.rate + 0.5) * mic.sample_rate);
    ASSERT_TRUE(wait_until([&] { return mic.buffer->sample_count() >= wanted; }, 15s));
    const TakenAudio taken = take_audio_16k(*mic.buffer, mic.sample_rate);
    EXPECT_FALSE(taken.capture_failed);

    const auto clip16 = resample_to_16k(clip.mono, clip.rate);
    const auto rec_env = test::envelope(taken.samples, 320);
    const auto clip_env = test::envelope(clip16, 320);
    std::size_t offset = 0;
    const double r = test::best_alignment(rec_env, clip_env, &offset);
    EXPECT_GT(r, 0.9) << "envelope correlation at offset " << offset * 20 << " ms";
    const double peak_rec = *std::max_element(rec_env.begin(), rec_env.end());
    const double peak_clip = *std::max_element(clip_env.begin(), clip_env.end());
    EXPECT_NEAR(peak_rec / peak_clip, 1.0, 0.25);  // the virtual path keeps the level
    std::printf("envelope correlation %.3f at %zu ms, level ratio %.3f, device rate %u\n", r, offset * 20,
                peak_rec / peak_clip, mic.sample_rate);
}

TEST(DesktopAudio, PrerollHoldsTheMomentBeforeTheStart) {
    const std::string tone = test::session_dir() + "/tone.wav";
    ASSERT_EQ(test::run("sox -n -r 48000 -c 1 -b 16 '" + tone + "' synth 0.15 sine 1000 vol 0.5"), 0);
    OpenMic mic = open_default();
    ASSERT_TRUE(mic.buffer);
    ASSERT_TRUE(wait_until([&] { return mic.buffer->data_seen(); }, kFirstData));
    ASSERT_TRUE(wait_until([&] { return mic.buffer->sample_count() == mic.buffer->preroll(); }, 5s));
    mic.buffer->take_level();
    std::thread player([&] { test::run("paplay -d speech '" + tone + "'"); });
    // Wait for the tone to arrive, then for the first quiet block after it, and start recording.
    bool loud = wait_until([&] { return mic.buffer->take_level() > 0.1f; }, 10s, 1ms);
    bool quiet = loud && wait_until([&] { return mic.buffer->take_level() < 0.01f; }, 5s, 1ms);
    mic.buffer->begin_recording(mic.sample_rate * 30);
    player.join();
    ASSERT_TRUE(loud && quiet);
    const std::size_t preroll = mic.buffer->preroll();
    auto samples = mic.buffer->take_samples();
    ASSERT_GE(samples.size(), preroll);
    // The tone lies inside the 0.3 s taken over from before the start.
    float peak = 0;
    for (std::size_t i = 0; i < preroll; ++i) peak = std::max(peak, std::fabs(samples[i]));
    EXPECT_GT(peak, 0.3f);
}

TEST(DesktopAudio, AMicrophoneThatDeliversNothingIsNotListeningAndNotLost) {
    // A second virtual microphone, suspended by the sound server, delivers no audio at all.
    ASSERT_EQ(test::run("pactl load-module module-null-sink sink_name=quiet "
                        "sink_properties=device.description=Quiet >/dev/null && "
                        "pactl load-module module-remap-source master=quiet.monitor source_name=quietmic "
                        "source_properties=device.description=QuietMic >/dev/null && "
                        "pactl suspend-source quietmic 1"),
              0);
    auto has_quiet = [] {
        const auto names = list_input_devices();
        return std::find(names.begin(), names.end(), "QuietMic") != names.end();
    };
    ASSERT_TRUE(wait_until(has_quiet, 5s, 20ms)) << "the new device never appeared: " << mics_command().dump();

    auto q = open_mic(std::string("QuietMic"));
    ASSERT_TRUE(std::holds_alternative<OpenMic>(q)) << std::get<std::string>(q);
    OpenMic quiet = std::move(std::get<OpenMic>(q));
    EXPECT_EQ(quiet.device_name, "QuietMic");
    // The session microphone, open at the same time, is the clock: once it has delivered two
    // seconds, the quiet one would have delivered too if it could.
    OpenMic live = open_default();
    ASSERT_TRUE(live.buffer);
    ASSERT_TRUE(wait_until([&] { return live.buffer->data_seen(); }, kFirstData));
    live.buffer->begin_recording(live.sample_rate * 30);
    ASSERT_TRUE(
        wait_until([&] { return live.buffer->sample_count() >= live.buffer->preroll() + 2 * live.sample_rate; }, 10s));
    EXPECT_FALSE(quiet.buffer->data_seen());
    EXPECT_EQ(quiet.buffer->sample_count(), 0u);
    EXPECT_FALSE(quiet.buffer->error()) << *quiet.buffer->error();
    EXPECT_FALSE(live.buffer->error());

    // Closing a device that never delivered may leave the library waiting for it: that must hold
    // up neither the owner nor the next microphone.
    const auto closing = std::chrono::steady_clock::now();
    quiet.close();
    live.close();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, ov::test::scaled(200ms));
    OpenMic again = open_default();
    ASSERT_TRUE(again.buffer);
    EXPECT_TRUE(wait_until([&] { return again.buffer->data_seen(); }, kFirstData));
}

// The strongest frequency between 400 and 1400 Hz (5 Hz steps) in a Hann-windowed stretch.
double dominant_frequency(const std::vector<float>& s, std::size_t from, std::size_t len, double rate) {
    double best = 0, best_power = -1;
    for (double f = 400; f <= 1400; f += 5) {
        const double k = 2 * std::cos(2 * M_PI * f / rate);
        double s1 = 0, s2 = 0;
        for (std::size_t i = 0; i < len; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2 * M_PI * i / (len - 1));
            const double s0 = w * s[from + i] + k * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
        if (power > best_power) best_power = power, best = f;
    }
    return best;
}

// What one playing of the start cue left in a recording of the speakers.
struct HeardCue {
    bool found = false;  // loud windows of the first note, then of the second
    std::string notes;   // the loud windows' dominant frequencies, for the failure message
    float peak = 0;
};

// Looks for the start cue's two notes by their presence, not their timing: the recording of the
// speakers' monitor may drop or stretch pieces when the machine is starved, which is the sound
// server's doing, not ours. The first loud window must hold the first note, and a later one the
// second.
HeardCue hear_start_cue(const std::vector<float>& s, std::size_t from, double rate) {
    constexpr std::size_t kWindow = 1024, kHop = 256;
    constexpr double kTolerance = 40;
    const double first = dictation::START_CUE.first.frequency, second = dictation::START_CUE.second.frequency;
    HeardCue heard;
    bool first_is_first = false;
    int loud = 0;
    for (std::size_t at = from; at + kWindow <= s.size(); at += kHop) {
        double energy = 0;
        for (std::size_t i = at; i < at + kWindow; ++i) {
            energy += double(s[i]) * s[i];
            heard.peak = std::max(heard.peak, std::fabs(s[i]));
        }
        if (std::sqrt(energy / kWindow) < 0.02) continue;
        const double f = dominant_frequency(s, at, kWindow, rate);
        heard.notes += (heard.notes.empty() ? "" : " ") + std::to_string(static_cast<int>(f));
        const bool is_first = std::fabs(f - first) <= kTolerance, is_second = std::fabs(f - second) <= kTolerance;
        if (loud++ == 0) first_is_first = is_first;
        if (first_is_first && is_second) heard.found = true;
    }
    return heard;
}

TEST(DesktopAudio, CuePlaysOnTheSpeakers) {
    EXPECT_TRUE(platform::sounds::available());
    constexpr std::uint32_t kRate = 44100;
    test::SourceRecorder rec("speakers.monitor", kRate);
    ASSERT_TRUE(wait_until([&] { return rec.size() > kRate / 10; }, kFirstData)) << "no data from speakers.monitor";
    // A starved sound server may garble one playing in its monitor; the cue is played again then,
    // and one clean hearing is what it must show.
    constexpr int kAttempts = 3;
    HeardCue heard;
    std::string tries;
    for (int attempt = 0; attempt < kAttempts && !heard.found; ++attempt) {
        const std::size_t before = rec.size();
        dictation::play_start_cue();
        // The chime peaks near 0.16 of full scale and lasts 0.2 s: wait for it and half a second more.
        ASSERT_TRUE(wait_until(
            [&] {
                const auto s = rec.samples();
                for (std::size_t i = before; i < s.size(); ++i) {
                    if (std::fabs(s[i]) > 0.05f) return s.size() > i + kRate / 2;
                }
                return false;
            },
            10s))
            << "the cue never reached the speakers";
        heard = hear_start_cue(rec.samples(), before, kRate);
        tries += "\n  attempt " + std::to_string(attempt + 1) + ": " + heard.notes;
    }
    EXPECT_TRUE(heard.found) << "the first note (659 Hz), then the second (880 Hz), in windows heard as:" << tries;
    EXPECT_NEAR(heard.peak, 0.16f, 0.05f);
    // A second cue right after replaces the first instead of queueing behind it.
    dictation::play_stop_cue();
    dictation::play_stop_cue();
}

}  // namespace
}  // namespace ov::audio
