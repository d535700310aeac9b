// Deciding once per run whether speech runs on the GPU, the speech status the pages read, and
// loading the current model in the background so the first dictation does not wait for it.
#pragma once

#include <memory>

#include <nlohmann/json.hpp>

#include "speech/worker_slot.h"

namespace ov::state {
struct AppState;
}  // namespace ov::state

namespace ov::speech {

// Body of the probe thread: starts the GPU build, keeps it when its ready line lists a discrete
// GPU, else stops it; records the outcome, emits "speech-status" and "models-changed", and starts
// the preload.
void check_gpu(const std::shared_ptr<state::AppState>& state);

// Starts the unnamed probe thread running check_gpu; a failure to start it aborts the program.
void start_gpu_check(const std::shared_ptr<state::AppState>& state);

// A copy of the speech status.
SpeechInfo speech_info(state::AppState& state);

// {"checked", "gpuName", "integratedName", "usingGpu", "gpuFailed"}, absent texts as null.
nlohmann::ordered_json speech_info_json(const SpeechInfo& info);

// Starts an unnamed thread running preload_model; returns at once.
void start_preload(const std::shared_ptr<state::AppState>& state);

// Loads the current model into the worker (nothing when no model is installed).
void preload_model(state::AppState& state);

}  // namespace ov::speech
