// The microphone test, pill click, sound settings and hotkey capture commands.

#include "commands/dictation_cmds.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <limits>

#include "applog/contained.h"
#include "audio/level_meter.h"
#include "audio/mic.h"
#include "audio/take_audio.h"
#include "commands/async_runtime.h"
#include "commands/dispatcher.h"
#include "common/events.h"
#include "common/fatal.h"
#include "common/thread_name.h"
#include "dictation/channel.h"
#include "dictation/normalize.h"
#include "dictation/sound_settings.h"
#include "hotkey/hotkey_link.h"
#include "models/catalogue.h"
#include "state/app_state.h"
#include "state/dictionary.h"
#include "state/settings.h"

namespace ov::commands {

namespace {

// Upper bound of one test recording, multiplied by the device's sample rate to size it.
constexpr std::uint64_t kTestSeconds = 30;

}  // namespace

// The slot lock is held from the busy check until the opened microphone is stored, so two starts
// cannot both open a device: the second waits and then finds the slot taken. An exception from
// load_settings leaves the slot empty and becomes a failure reply in the dispatcher.
Reply mic_test_start(const std::shared_ptr<state::AppState>& app, const MicTestDeps& deps) {
    {
        auto slot = app->mic_test.lock();
        if (slot->has_value()) return Reply::failure("busy");
        const state::Settings s = state::load_settings(*app);
        if (!deps.audio) return Reply::failure("no_mic");
        auto opened = audio::open_mic(*deps.audio, s.mic);
        if (auto* err = std::get_if<std::string>(&opened)) return Reply::failure(*err);
        auto& mic = std::get<audio::OpenMic>(opened);
        // At 48000 Hz this is 30 * 48000 = 1440000 samples. The product is formed in 64 bits and
        // capped below, so an extreme rate cannot wrap around in the 32-bit argument.
        const std::uint64_t max = kTestSeconds * mic.sample_rate;
        mic.buffer->begin_recording(
            static_cast<std::uint32_t>(std::min<std::uint64_t>(max, std::numeric_limits<std::uint32_t>::max())));
        (void)mic.buffer->take_level();
        // The name and the buffer reference are taken before mic is moved into the slot;
        // afterwards mic must not be read.
        std::string name = mic.device_name;
        // A weak reference, so the level thread does not keep the recorded audio alive once the
        // test has been stopped or cancelled.
        std::weak_ptr<audio::CaptureBuffer> watched = mic.buffer;
        slot->emplace(std::move(mic));
        try {
            spawn_thread([app, watched] {
                applog::run_contained(
                    "audio", "the microphone test's level meter",
                    [&] { audio::mic_level_loop(app->mic_test, watched); },
                    [&](const std::string&) {
                        // The test can show no more levels: the pages end it as they do for a lost
                        // microphone. A test already stopped or replaced has nobody to tell.
                        bool current = false;
                        {
                            auto test = app->mic_test.lock();
                            // The buffer identifies the test. An empty slot means it was stopped,
                            // and a different buffer means another test has taken its place; in
                            // both cases no event is sent.
                            current = *test && (*test)->buffer == watched.lock();
                        }
                        // Sent after the inner block has released the slot, so the event is never
                        // emitted with the test locked.
                        if (current) emit_event("mic-lost", "null");
                    });
            }).detach();
        } catch (const std::system_error& e) {
            fatal_error(std::string("failed to spawn thread: ") + e.what());
        }
        return Reply::success(name);
    }
}

// Moves the test out of the slot under the lock and does the slow work without it. A new test can
// therefore start while this one is still being transcribed, and a second stop gets
// "not_recording".
Reply mic_test_stop(const std::shared_ptr<state::AppState>& app, const MicTestDeps& deps) {
    std::optional<audio::MicTest> test;
    {
        auto slot = app->mic_test.lock();
        if (!slot->has_value()) return Reply::failure("not_recording");
        test.emplace(std::move(**slot));
        slot->reset();
    }
    // The samples are copied out before the stream is closed and the test dropped, so neither the
    // device nor the capture buffer is held by this function during transcription.
    audio::TakenAudio taken = audio::take_audio_16k(*test->buffer, test->sample_rate);
    test->close();
    test.reset();
    dictation::normalize_peak(taken.samples);

    // The answer is built in a lambda so that its early failure returns still pass the event
    // below.
    auto answer = [&]() -> Reply {
        auto model = models::current_model(*app);
        if (!model) return Reply::failure("no_model");
        const auto path = app->models_dir / model->file->file;
        std::optional<std::filesystem::path> vad;
        // The voice detection model is optional: when it is not installed, vad stays empty and
        // transcription goes ahead without it.
        if (models::model_installed(app->models_dir, models::catalogue().vad))
            vad = app->models_dir / models::catalogue().vad.file;
        std::optional<std::string> prompt;
        {
            // The dictionary only supplies a hint, so a failure to read it is swallowed and the
            // transcription runs without a prompt. The database lock ends with this block, before
            // the slow call.
            auto db = app->db.lock();
            try {
                auto vocab = state::dictionary_prompt(state::load_dictionary(*db));
                if (!vocab.text.empty()) prompt = vocab.text + ".";
            } catch (const std::exception&) {
            }
        }
        auto r = deps.transcribe(*app, taken.samples, path, vad, "auto", prompt);
        if (auto* err = std::get_if<std::string>(&r)) return Reply::failure(*err);
        const auto& tr = std::get<speech::TranscribeResult>(r);
        nlohmann::ordered_json out;
        out["text"] = tr.text;
        out["language"] = tr.language;
        out["ms"] = tr.ms;
        out["onGpu"] = tr.on_gpu;
        out["model"] = model->id;
        // The samples are at 16 kHz by now, whatever the device's rate: 40000 samples give 2.5
        // seconds.
        out["seconds"] = static_cast<float>(taken.samples.size()) / 16000.0f;
        out["micLost"] = taken.capture_failed;
        return Reply::success(std::move(out));
    }();
    emit_event("speech-status", "null");
    return answer;
}

Reply mic_test_cancel(state::AppState& app) {
    // Declared outside the locked block, so the test object is destroyed only after the slot has
    // been released.
    std::optional<audio::MicTest> test;
    {
        auto slot = app.mic_test.lock();
        if (slot->has_value()) {
            test.emplace(std::move(**slot));
            slot->reset();
            // The stream stops first; the recorded audio goes with the buffer.
            test->close();
        }
    }
    return Reply::success();
}

void register_dictation_commands(CommandTable& table, MicTestDeps deps) {
    table.add("mic_test_start", Mode::sync,
              [deps](const Invocation& inv) { return mic_test_start(inv.state<state::AppState>("AppState"), deps); });
    table.add("mic_test_stop", Mode::async, [deps](const Invocation& inv) {
        auto app = inv.state<state::AppState>("AppState");
        try {
            return run_blocking([app, deps] { return mic_test_stop(app, deps); }).get();
        } catch (const std::exception& e) {
            return Reply::failure(failed(e.what()));
        }
    });
    table.add("mic_test_cancel", Mode::sync,
              [](const Invocation& inv) { return mic_test_cancel(*inv.state<state::AppState>("AppState")); });
    table.add("open_mic_privacy", Mode::sync, [](const Invocation&) {
        auto r = dictation::open_sound_settings();
        if (!r) return Reply::failure(r.error().text());
        return Reply::success();
    });
    table.add("pill_click", Mode::sync, [](const Invocation& inv) {
        std::shared_ptr<dictation::Dictation> d;
        // The instance managed by the bridge comes first, then the registered one. The shared
        // pointer keeps the chosen instance alive during the send.
        if (inv.states) d = inv.states->try_get<dictation::Dictation>();
        if (!d) d = dictation::registered_dictation();
        dictation::send_to_dictation(d.get(), dictation::msg::PillClick{});
        return Reply::success();
    });
    table.add("hotkey_capture", Mode::sync, [](const Invocation& inv) {
        // A missing or mistyped "on" throws before anything is sent, so the hotkey host never sees
        // a half-read request.
        hotkey::send_to_host(hotkey::CaptureMsg{inv.args.flag("on")});
        return Reply::success();
    });
}

}  // namespace ov::commands
