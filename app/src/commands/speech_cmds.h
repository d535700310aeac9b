// Page commands of the model store: "model_download" and "model_delete". Each is a plain
// function of the application state and the call's JSON arguments; register_speech_commands adds
// both to a command table (as slow commands, run as tasks).
#pragma once

#include <memory>

#include <nlohmann/json.hpp>

#include "commands/call.h"

namespace ov {
struct AppState;
}

namespace ov::commands {

class CommandTable;

// {"id"}: downloads that model (and the VAD model when missing). Null, or the download's error
// text. A missing or non-text "id" is the command layer's argument error (BridgeError).
Outcome model_download(const std::shared_ptr<AppState>& state, const nlohmann::json& args);

// {"id"}: stops the worker, removes the model file and its partial download. Null, "bad_model",
// or "failed: <error>". A running download of the same model is cancelled first.
Outcome model_delete(const std::shared_ptr<AppState>& state, const nlohmann::json& args);

void register_speech_commands(CommandTable& table);

}  // namespace ov::commands
