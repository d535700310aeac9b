// Page commands of the microphone test, the pill and hotkey capture: mic_test_start,
// mic_test_stop, mic_test_cancel, open_mic_privacy, pill_click and hotkey_capture.
#pragma once

#include <memory>

#include "commands/call.h"
#include "dictation/services.h"

namespace ov::state {
struct AppState;
}

namespace ov::commands {

class CommandTable;

// What the microphone-test commands use: the audio host and the speech worker.
struct MicTestDeps {
    platform::audio::AudioHost* audio = nullptr;
    dictation::TranscribeFn transcribe;
};

// Sync. Opens the chosen microphone and records up to 30 s; starts the level thread. The device
// name, or "busy", "no_mic", "mic_denied", "mic_failed: ...".
Reply mic_test_start(const std::shared_ptr<state::AppState>& app, const MicTestDeps& deps);

// The blocking part of mic_test_stop: the test's transcript record ({"text", "language", "ms",
// "onGpu", "model", "seconds", "micLost"}) or "not_recording", "no_model", the speech error.
// Emits "speech-status" once the test was taken, whatever the answer.
Reply mic_test_stop(const std::shared_ptr<state::AppState>& app, const MicTestDeps& deps);

// Sync. Ends a running test without transcribing; null also when none runs.
Reply mic_test_cancel(state::AppState& app);

// Adds the six commands. `deps.audio` must outlive the table.
void register_dictation_commands(CommandTable& table, MicTestDeps deps);

}  // namespace ov::commands
