// What the dictation path itself adds between the hotkey's release and the text reaching the
// inserter, with a worker double that answers at once and an inserter that returns at once:
// 5 s of 48 kHz stereo audio, many runs, median and 95th percentile, broken down into the stop
// cue, taking and resampling the audio (with the job's set-up and the thread start), the worker,
// the dictionary and cleanup step, the insertion, and the history and usage writes up to the
// dictation thread's handling of the result. The reference is resampling the same clip alone,
// measured in the same run. Also the hotkey press until the recording runs, with the microphone
// closed and kept ready (against the fake audio host: the program's own part only).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "audio/take_audio.h"
#include "dictation/fake_dictation.h"
#include "../common/report.h"

using namespace ov;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Stats {
    double median, p95;
};
Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 95 / 100)]};
}

class Bench : public ov::test::DictationFixture {
public:
    void TestBody() override {}
    void run() {
        SetUp();
        install_model();
        constexpr int kRuns = 60;
        std::vector<double> total, cue, take, worker, text, insert, after, press_cold, press_ready, reference;
        Clock::time_point t_cue, t_transcribe_in, t_transcribe_out, t_insert_in, t_insert_out;
        auto base = services();
        base.play_stop_cue = [&] { t_cue = Clock::now(); };
        base.transcribe =
            [&](state::AppState&, std::span<const float>, const std::filesystem::path&,
                const std::optional<std::filesystem::path>&, const std::string&,
                const std::optional<std::string>&) -> std::variant<speech::TranscribeResult, std::string> {
            t_transcribe_in = Clock::now();
            speech::TranscribeResult r{"hello world from the benchmark", "en", 0, false};
            t_transcribe_out = Clock::now();
            return r;
        };
        struct TimedInsertion : dictation::Insertion {
            Clock::time_point *in, *out;
            std::optional<dictation::TargetWindow> describe_foreground() override {
                return dictation::TargetWindow{1, "bench", "Bench", nullptr};
            }
            dictation::InsertResult insert_text(const std::string&,
                                                const std::optional<dictation::TargetWindow>&) override {
                *in = Clock::now();
                *out = Clock::now();
                return {dictation::InsertOutcome::done("Bench"), {}};
            }
            dictation::InsertResult paste_text(const std::string&) override { return {}; }
        };
        auto timed = std::make_shared<TimedInsertion>();
        timed->in = &t_insert_in;
        timed->out = &t_insert_out;
        base.insertion = timed;

        std::vector<float> clip(48000 * 2 * 5, 0.1f);
        std::vector<std::byte> bytes(clip.size() * sizeof(float));
        std::memcpy(bytes.data(), clip.data(), bytes.size());
        for (int run = 0; run < kRuns; ++run) {
            {
                auto db = app_->db.lock();
                state::put_setting(*db, "mic_keep_ready", run % 2 == 1);
            }
            dictation::DictationMachine m(app_, channel_, base, std::nullopt);
            if (run % 2 == 1) m.handle(dictation::msg::SettingsChanged{});  // keeps the microphone ready
            auto p0 = Clock::now();
            m.handle(dictation::msg::HostKey{hotkey::host_event::Pressed{hotkey::HotkeyAction::dictate}});
            (run % 2 == 1 ? press_ready : press_cold).push_back(ms(Clock::now() - p0));
            host_.streams.back()->callbacks.data(bytes);
            const auto t0 = Clock::now();
            m.handle(dictation::msg::HostKey{hotkey::host_event::Pressed{hotkey::HotkeyAction::dictate}});
            dictation::ToDictation done;
            while (channel_->receive(done, std::chrono::seconds(10)) == dictation::DictationChannel::Receive::message) {
                const bool is_done = std::holds_alternative<dictation::msg::Done>(done);
                m.handle(std::move(done));
                if (is_done) break;
            }
            const auto t_end = Clock::now();
            total.push_back(ms(t_end - t0) - ms(t_transcribe_out - t_transcribe_in));
            cue.push_back(ms(t_cue - t0));
            take.push_back(ms(t_transcribe_in - t_cue));
            worker.push_back(ms(t_transcribe_out - t_transcribe_in));
            text.push_back(ms(t_insert_in - t_transcribe_out));
            insert.push_back(ms(t_insert_out - t_insert_in));
            after.push_back(ms(t_end - t_insert_out));

            audio::CaptureBuffer ref_buffer(48000);
            ref_buffer.begin_recording(48000 * 10);
            ref_buffer.push_mono(std::span<const float>(clip.data(), 48000 * 5));
            const auto r0 = Clock::now();
            (void)audio::take_audio_16k(ref_buffer, 48000);
            reference.push_back(ms(Clock::now() - r0));
        }
        auto line = [](const char* what, const std::vector<double>& v) {
            auto s = stats(v);
            std::printf("  %-44s median %7.3f ms   p95 %7.3f ms\n", what, s.median, s.p95);
        };
        std::printf("hotkey release -> text at the inserter, beyond the worker (%d runs, 5 s clip)\n", kRuns);
        line("total (without the worker's own time)", total);
        line("stop cue", cue);
        line("audio take, resample, job, thread start", take);
        line("worker double", worker);
        line("dictionary and cleanup (off)", text);
        line("insertion (double)", insert);
        line("usage, history row, result handled", after);
        line("reference: resampling the clip alone", reference);
        std::printf("  ratio total / reference: %.2f   (goal: total median <= 50 ms)\n",
                    stats(total).median / std::max(1e-6, stats(reference).median));
        ov::bench::report("release to text at inserter, median", stats(total).median, stats(reference).median, "ms");
        std::printf("hotkey press -> recording runs (fake audio host)\n");
        line("microphone closed", press_cold);
        line("microphone kept ready", press_ready);
        ov::bench::report("press to recording, mic closed (ref: kept ready)", stats(press_cold).median,
                          stats(press_ready).median, "ms");
        TearDown();
    }
};

}  // namespace

int main() {
    set_event_sink([](std::optional<std::string>, std::string, std::string) {});
    Bench b;
    b.run();
    return 0;
}
