// What the dictation path itself adds between the hotkey's release and the text reaching the
// inserter, with a worker double that answers at once and an inserter that returns at once:
// 5 s of 48 kHz stereo audio, many runs, median and 95th percentile, broken down into the stop
// cue, taking and resampling the audio (with the job's set-up and the thread start), the worker,
// the dictionary and cleanup step, the insertion, and the history and usage writes up to the
// dictation thread's handling of the result. The reference is resampling the same clip alone,
// measured in the same run. Also the hotkey press until the recording runs, with the microphone
// closed and kept ready (against the fake audio host: the program's own part only); and, where a
// sound server answers (run it in scripts/desktop-session.sh), the press until the first samples
// of the real microphone arrive, closed and kept ready, against a bare SDL capture stream measured
// in the same run: opened until its first samples, and running until its next samples.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "audio/take_audio.h"
#include "dictation/fake_dictation.h"
#include "../common/report.h"

#ifdef OV_BENCH_REAL_CAPTURE
#include <SDL2/SDL.h>

#include <atomic>
#include <random>
#include <thread>

#include "platform/audio/audio_host.h"
#endif

using namespace ov;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Stats {
    double median, p95;
};
// Takes a copy, so sorting leaves the caller's run order alone. The vector must hold at least one
// value. Both figures are picked elements, not interpolated: with 60 values the median is element
// 30, the upper of the two middle ones, and the 95th percentile is element 57 (60 * 95 / 100).
Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 95 / 100)]};
}

#ifdef OV_BENCH_REAL_CAPTURE
std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The moment of the first audio block that arrives at or after an armed instant.
class FirstBlock {
public:
    void arm(std::int64_t from_ns) {
        first_.store(0);
        from_.store(from_ns);
    }
    // Runs inside the stream's data callback. The exchange succeeds only while first_ is still 0,
    // so later blocks cannot move the recorded moment.
    void on_block() {
        const std::int64_t t = now_ns();
        if (t < from_.load()) return;
        std::int64_t none = 0;
        first_.compare_exchange_strong(none, t);
    }
    // The block's moment, waiting at most 10 s; 0 when none came.
    std::int64_t wait() const {
        // Polling every 200 microseconds does not blur the figure, because on_block takes the time
        // itself and this loop only picks it up afterwards.
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (first_.load() == 0 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::microseconds(200));
        return first_.load();
    }

private:
    // INT64_MAX makes on_block ignore each block until the first arm. In first_, 0 means that no
    // block has been noted yet.
    std::atomic<std::int64_t> from_{INT64_MAX};
    std::atomic<std::int64_t> first_{0};
};

// The system's audio host, with every data block of its streams noted before it goes on.
class StampingHost final : public platform::audio::AudioHost {
public:
    // Keeps references only, and the callbacks it installs capture this object, so the inner host,
    // the FirstBlock and this host must all outlive the streams built here.
    StampingHost(platform::audio::AudioHost& inner, FirstBlock& first) : inner_(inner), first_(first) {}
    std::optional<std::vector<std::optional<std::string>>> input_device_names() override {
        return inner_.input_device_names();
    }
    std::optional<platform::audio::InputDevice> default_input() override { return inner_.default_input(); }
    Result<platform::audio::DeviceConfig> default_config(const platform::audio::InputDevice& device) override {
        return inner_.default_config(device);
    }
    Result<std::unique_ptr<platform::audio::InputStream>> build_input_stream(
        const platform::audio::InputDevice& device, const platform::audio::DeviceConfig& config,
        platform::audio::StreamCallbacks callbacks) override {
        auto data = std::move(callbacks.data);
        // The original callback is moved into the wrapper, which takes its place. Stamping comes
        // before forwarding, so the time the recording spends on the block stays out of the
        // figure.
        callbacks.data = [this, data = std::move(data)](std::span<const std::byte> block) {
            first_.on_block();
            data(block);
        };
        return inner_.build_input_stream(device, config, std::move(callbacks));
    }

private:
    platform::audio::AudioHost& inner_;
    FirstBlock& first_;
};

// A bare SDL capture stream on the default microphone, as SDL opens it.
class BareCapture {
public:
    // Opens and starts the device at once, so the caller arms the FirstBlock beforehand if the
    // opening is to count. A failed open does not throw; opened() tells.
    explicit BareCapture(FirstBlock& first) : first_(first) {
        char* name = nullptr;
        SDL_AudioSpec spec;
        SDL_zero(spec);
        // The device's own rate and channel count are kept where SDL can tell them, otherwise 48
        // kHz mono is asked for.
        if (SDL_GetDefaultAudioInfo(&name, &spec, 1) != 0) {
            spec.freq = 48000;
            spec.channels = 1;
        }
        SDL_AudioSpec want = spec;
        want.format = AUDIO_F32SYS;
        // Zero leaves the buffer size to SDL. That size largely decides how long the first block
        // takes to arrive.
        want.samples = 0;
        // SDL wants a plain function pointer, so the lambda captures nothing and gets the object
        // back through userdata. The object must therefore stay at its address while the device is
        // open.
        want.callback = [](void* self, Uint8*, int) { static_cast<BareCapture*>(self)->first_.on_block(); };
        want.userdata = this;
        SDL_AudioSpec got;
        // The last 0 allows no deviation from the wanted format; SDL converts where the device
        // differs.
        id_ = SDL_OpenAudioDevice(name, 1, &want, &got, 0);
        SDL_free(name);
        // SDL opens devices paused, and no callback would come without this call.
        if (id_ != 0) SDL_PauseAudioDevice(id_, 0);
    }
    ~BareCapture() {
        if (id_ != 0) SDL_CloseAudioDevice(id_);
    }
    bool opened() const { return id_ != 0; }

private:
    FirstBlock& first_;
    SDL_AudioDeviceID id_ = 0;
};
#endif

// Borrows the test fixture's application state, channel and fake audio host outside a test runner.
// The empty TestBody is there because GoogleTest declares it pure virtual, and run() calls SetUp
// and TearDown itself for the same reason.
class Bench : public ov::test::DictationFixture {
public:
    void TestBody() override {}
    // Drives a real DictationMachine through press, audio, second press and result, while the
    // doubles stamp the moments at which control passes through them. The differences between
    // neighbouring stamps are the stages.
    void run() {
        SetUp();
        install_model();
        constexpr int kRuns = 60;
        std::vector<double> total, cue, take, worker, text, insert, after, press_cold, press_ready, reference;
        // The doubles write these through references and pointers. The loop reads them once it has
        // finished receiving messages, since the stages may run on the dictation thread.
        Clock::time_point t_cue, t_transcribe_in, t_transcribe_out, t_insert_in, t_insert_out;
        auto base = services();
        base.play_stop_cue = [&] { t_cue = Clock::now(); };
        base.transcribe =
            [&](state::AppState&, std::span<const float>, const std::filesystem::path&,
                const std::optional<std::filesystem::path>&, const std::string&,
                const std::optional<std::string>&) -> std::variant<speech::TranscribeResult, std::string> {
            // The two stamps enclose only the building of a fixed result, so the stage is close to
            // zero; it is still measured and taken out of the total.
            t_transcribe_in = Clock::now();
            speech::TranscribeResult r{"hello world from the benchmark", "en", 0, false};
            t_transcribe_out = Clock::now();
            return r;
        };
        // A local class cannot use the enclosing function's variables, so the stamps are reached
        // through pointers, which must be set before the first run.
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

        // Five seconds of interleaved stereo: 48000 * 2 * 5 = 480,000 floats, or 1,920,000 bytes.
        // The copy into bytes is needed because the stream callback takes raw bytes.
        std::vector<float> clip(48000 * 2 * 5, 0.1f);
        std::vector<std::byte> bytes(clip.size() * sizeof(float));
        std::memcpy(bytes.data(), clip.data(), bytes.size());
        for (int run = 0; run < kRuns; ++run) {
            {
                // Written in each run because the database outlives the machine. Even runs have
                // the microphone closed and odd ones kept ready, so each press series gets 30 of
                // the 60 values while the stage series get all 60. The inner scope releases the
                // database lock before the machine is built.
                auto db = app_->db.lock();
                state::put_setting(*db, "mic_keep_ready", run % 2 == 1);
            }
            dictation::DictationMachine m(app_, channel_, base, std::nullopt);
            if (run % 2 == 1) m.handle(dictation::msg::SettingsChanged{});  // keeps the microphone ready
            // Timing the handle call alone is enough here: with the fake host the stream already
            // exists when it returns, as the next step relies on.
            auto p0 = Clock::now();
            m.handle(dictation::msg::HostKey{hotkey::host_event::Pressed{hotkey::HotkeyAction::dictate}});
            (run % 2 == 1 ? press_ready : press_cold).push_back(ms(Clock::now() - p0));
            // Hands over the whole clip as one block, through the callback of the stream opened
            // last. No real time passes, so the run does not last five seconds.
            host_.streams.back()->callbacks.data(bytes);
            const auto t0 = Clock::now();
            // The same event again: the first press began the recording and this one ends it,
            // which stands for the release.
            m.handle(dictation::msg::HostKey{hotkey::host_event::Pressed{hotkey::HotkeyAction::dictate}});
            dictation::ToDictation done;
            // The bench plays the machine's message loop: each message is handed on, and the loop
            // ends after Done or after 10 s without a message. The kind is read before the move,
            // since the message cannot be relied on afterwards.
            while (channel_->receive(done, std::chrono::seconds(10)) == dictation::DictationChannel::Receive::message) {
                const bool is_done = std::holds_alternative<dictation::msg::Done>(done);
                m.handle(std::move(done));
                if (is_done) break;
            }
            const auto t_end = Clock::now();
            // With the worker's time removed, the total equals cue + take + text + insert + after.
            // For example, stages of 0.1, 6, 0.2, 0 and 1.7 ms give 8 ms, whatever the worker
            // took. A new stage needs its own stamp to keep this sum.
            total.push_back(ms(t_end - t0) - ms(t_transcribe_out - t_transcribe_in));
            cue.push_back(ms(t_cue - t0));
            take.push_back(ms(t_transcribe_in - t_cue));
            worker.push_back(ms(t_transcribe_out - t_transcribe_in));
            text.push_back(ms(t_insert_in - t_transcribe_out));
            insert.push_back(ms(t_insert_out - t_insert_in));
            after.push_back(ms(t_end - t_insert_out));

            // Only the take is timed, not the filling. The 240,000 samples pushed are five seconds
            // of mono; since the clip is one constant value, its first half serves as the
            // mixed-down signal. Mixing stereo to mono is thus not part of the reference.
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
        // The lower bound keeps the division defined if the reference median were 0.
        std::printf("  ratio total / reference: %.2f   (goal: total median <= 50 ms)\n",
                    stats(total).median / std::max(1e-6, stats(reference).median));
        ov::bench::report("release to text at inserter, median", stats(total).median, stats(reference).median, "ms");
        std::printf("hotkey press -> recording runs (fake audio host)\n");
        line("microphone closed", press_cold);
        line("microphone kept ready", press_ready);
        // There is no outside reference here: the kept-ready median takes that place, so the ratio
        // shows how much more a press costs with the microphone closed.
        ov::bench::report("press to recording, mic closed (ref: kept ready)", stats(press_cold).median,
                          stats(press_ready).median, "ms");
#ifdef OV_BENCH_REAL_CAPTURE
        // Must come before TearDown, because it builds further machines on the fixture's state and
        // channel.
        real_capture(base);
#endif
        TearDown();
    }

#ifdef OV_BENCH_REAL_CAPTURE
    // The hotkey press until the first samples of the system's microphone reach the recording.
    void real_capture(const dictation::Services& base) {
        // The program's host starts SDL's audio its own way first; the bare stream then shares it.
        if (!platform::audio::system_audio_host().input_device_names() || SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            std::printf("hotkey press -> capture running: no audio (%s), skipped\n", SDL_GetError());
            return;
        }
        // Declared before the host, the machines and the bare streams, all of which refer to it,
        // so it is destroyed after them.
        FirstBlock first;
        StampingHost host(platform::audio::system_audio_host(), first);
        // Only the audio host is swapped; the other services stay the doubles from the first part.
        auto services = base;
        services.audio = &host;
        constexpr int kRealRuns = 60;
        // The random pause of 0 to 100 ms lets the press fall at varying points of the device's
        // block cycle. Without it, presses could keep hitting the same point and give a misleading
        // median. The fixed seed repeats the same sequence of pauses.
        std::mt19937 random(7);
        std::uniform_int_distribution<int> phase_us(0, 100000);
        auto waited_ms = [](std::int64_t from, std::int64_t to) { return (to - from) / 1e6; };
        std::vector<double> cold, cold_ref, ready, ready_ref;
        for (int run = 0; run < kRealRuns; ++run) {
            // Closed, kept ready and bare capture take turns within each run, so a slow change in
            // the system's load touches all the series alike.
            for (const bool keep_ready : {false, true}) {
                {
                    auto db = app_->db.lock();
                    state::put_setting(*db, "mic_keep_ready", keep_ready);
                }
                dictation::DictationMachine m(app_, channel_, services, std::nullopt);
                if (keep_ready) {
                    // Waiting for a block here proves that the stream already delivers before the
                    // press is timed; otherwise part of the opening would count as kept-ready
                    // latency.
                    first.arm(now_ns());
                    m.handle(dictation::msg::SettingsChanged{});  // opens the microphone
                    if (!m.mic_open() || first.wait() == 0) {
                        std::printf("hotkey press -> capture running: the microphone delivers nothing, skipped\n");
                        return;
                    }
                    std::this_thread::sleep_for(std::chrono::microseconds(phase_us(random)));
                }
                const std::int64_t t0 = now_ns();
                // Arming with the press time makes the blocks of an already running stream count
                // only from t0 on.
                first.arm(t0);
                m.handle(dictation::msg::HostKey{hotkey::host_event::Pressed{hotkey::HotkeyAction::dictate}});
                const std::int64_t t1 = first.wait();
                // The phase is checked as well as the block, because a kept-ready stream delivers
                // blocks even when no recording has begun.
                if (m.phase() != dictation::Phase::recording || t1 == 0) {
                    std::printf("hotkey press -> capture running: no recording from the microphone, skipped\n");
                    return;
                }
                (keep_ready ? ready : cold).push_back(waited_ms(t0, t1));
                // Esc ends the run instead of a second press, and no Done message is waited for.
                m.handle(dictation::msg::HostKey{hotkey::host_event::Esc{}});
            }
            {
                const std::int64_t t0 = now_ns();
                first.arm(t0);
                // Built after t0, so opening the device is part of the closed figure. The
                // enclosing scope closes it again before the next run's machine opens the
                // microphone. If the open failed, the 10 s wait is skipped.
                BareCapture bare(first);
                const std::int64_t t1 = bare.opened() ? first.wait() : 0;
                if (t1 == 0) {
                    std::printf("hotkey press -> capture running: bare SDL capture delivers nothing, skipped\n");
                    return;
                }
                cold_ref.push_back(waited_ms(t0, t1));
                std::this_thread::sleep_for(std::chrono::microseconds(phase_us(random)));
                const std::int64_t t2 = now_ns();
                // The same stream is still running, so this second measurement holds only the wait
                // for its next block, the counterpart of the kept-ready press.
                first.arm(t2);
                ready_ref.push_back(waited_ms(t2, first.wait()));
            }
        }
        auto line = [](const char* what, const std::vector<double>& v) {
            auto st = stats(v);
            std::printf("  %-44s median %8.2f ms   p95 %8.2f ms\n", what, st.median, st.p95);
        };
        std::printf("hotkey press -> first samples of the system's microphone in the recording (%d runs each)\n",
                    kRealRuns);
        line("microphone closed", cold);
        line("reference: bare SDL capture, open to samples", cold_ref);
        line("microphone kept ready", ready);
        line("reference: running bare SDL capture, next", ready_ref);
        const Stats c = stats(cold), cr = stats(cold_ref), r = stats(ready), rr = stats(ready_ref);
        ov::bench::report("press to capture running, mic closed, median", c.median, cr.median, "ms");
        ov::bench::report("press to capture running, mic closed, p95", c.p95, cr.p95, "ms");
        ov::bench::report("press to capture running, mic kept ready, median", r.median, rr.median, "ms");
        ov::bench::report("press to capture running, mic kept ready, p95", r.p95, rr.p95, "ms");
    }
#endif
};

}  // namespace

int main() {
    // An empty sink drops the application's events, as there is no window to receive them. It is
    // set before the fixture starts.
    set_event_sink([](std::optional<std::string>, std::string, std::string) {});
    Bench b;
    b.run();
    return 0;
}
