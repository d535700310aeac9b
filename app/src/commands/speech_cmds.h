// Page commands of the model store and the speech status. Each is a plain function of the
// application state and the call's JSON arguments; register_speech_commands adds them to a
// command table.
#pragma once

#include <memory>

#include <nlohmann/json.hpp>

#include "commands/call.h"

namespace ov::state {
struct AppState;
}  // namespace ov::state

namespace ov::commands {

class CommandTable;

// {"id"}: downloads that model (and the VAD model when missing). Null, or the download's error
// text. A missing or non-text "id" is the command layer's argument error (BridgeError).
Reply model_download(const std::shared_ptr<state::AppState>& state, const nlohmann::json& args);

// {"id"}: stops the worker, removes the model file and its partial download. Null, "bad_model",
// or "failed: <error>". A running download of the same model is cancelled first.
Reply model_delete(const std::shared_ptr<state::AppState>& state, const nlohmann::json& args);

// The model list the pages show: {"models": [{"id", "size", "installed", "downloaded"} in
// catalogue order], "active", "recommended"}.
Reply models_command(state::AppState& state);

// {"id"}: sets the cancel flag of that model's running download; null also when none runs.
Reply model_cancel(state::AppState& state, const nlohmann::json& args);

// The speech status record ({"checked", "gpuName", "integratedName", "usingGpu", "gpuFailed"}).
Reply speech_status(state::AppState& state);

// Adds model_download, model_delete (slow, as tasks), models, model_cancel and speech_status.
void register_speech_commands(CommandTable& table);

}  // namespace ov::commands
