/*
 * Serves the page commands that download, delete, list and cancel speech models and report the
 * speech status. Download and delete run as asynchronous tasks, the rest on the delivering thread.
 * The handlers for one model repack its id into a small JSON object, which id_argument reads again
 * under the command's own name. Deleting touches the most shared state: it ends a running
 * download, stops the worker under its lock, removes the files, and only then announces the change
 * and starts a preload.
 */
#include "commands/speech_cmds.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <unistd.h>

#include "commands/args.h"
#include "commands/async_runtime.h"
#include "commands/dispatcher.h"
#include "common/events.h"
#include "models/catalogue.h"
#include "models/download.h"
#include "speech/speech_status.h"
#include "speech/worker_process.h"
#include "state/app_state.h"

namespace ov::commands {

namespace fs = std::filesystem;

namespace {
std::string id_argument(std::string_view command, const nlohmann::json& args) {
    Body body = args;
    return Args(command, body).text("id");
}
}  // namespace

Reply model_download(const std::shared_ptr<state::AppState>& state, const nlohmann::json& args) {
    std::string id = id_argument("model_download", args);
    // An empty string means success; any other text is the failure reply.
    std::string result = models::download_model_file(state, id);
    if (!result.empty()) return Reply::failure(result);
    return Reply::success();
}

Reply model_delete(const std::shared_ptr<state::AppState>& state, const nlohmann::json& args) {
    std::string id = id_argument("model_delete", args);
    auto entry = models::catalogue().find(id);
    if (!entry) return Reply::failure("bad_model");

    std::string result;
    try {
        // The task captures copies of state and entry, so it does not depend on this function's
        // locals. get() waits for the result, which is empty on success.
        result = run_blocking([state, entry]() -> std::string {
                     // A download of this model that still runs could rename its finished file
                     // back into place after the removal: end it first.
                     models::cancel_download_and_wait(*state, entry->id);
                     // The file goes while the worker lock is held: a load waiting for the lock
                     // finds it gone instead of loading the model being deleted.
                     auto slot = state->worker.lock();
                     // The worker is stopped whichever model it has loaded, and loaded_model is
                     // cleared with it so that the slot does not claim a model no worker holds.
                     speech::stop_worker(slot->worker);
                     slot->loaded_model.reset();
                     fs::path file = state->models_dir / entry->file->file;
                     // A file that is already gone counts as a failure too. errno is read at once,
                     // before another call can change it.
                     if (::unlink(file.c_str()) != 0) return "failed: " + std::string(std::strerror(errno));
                     std::error_code ec;
                     // The partial file may well not exist. This overload reports through ec
                     // instead of throwing, and the result is ignored, so a leftover cannot fail
                     // the deletion.
                     fs::remove(state->models_dir / (entry->file->file + ".part"), ec);
                     return {};
                 }).get();
    } catch (const std::exception& e) {
        result = std::string("failed: ") + e.what();
    }
    if (!result.empty()) return Reply::failure(result);
    emit_event("models-changed", "null");
    // Needed even if another model was deleted, since the worker was stopped in either case.
    speech::start_preload(state);
    return Reply::success();
}

Reply models_command(state::AppState& state) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& [id, file] : models::catalogue().models) {
        nlohmann::ordered_json entry;
        entry["id"] = id;
        entry["size"] = file.size;
        entry["installed"] = models::model_installed(state.models_dir, file);
        auto progress = models::download_progress_of(state.downloads, id);
        // Null means no progress is recorded for this model, which keeps it distinct from a
        // download standing at 0.
        entry["downloaded"] = progress ? nlohmann::ordered_json(progress->first) : nlohmann::ordered_json(nullptr);
        list.push_back(std::move(entry));
    }
    auto current = models::current_model(state);
    nlohmann::ordered_json out;
    out["models"] = std::move(list);
    out["active"] = current ? nlohmann::ordered_json(current->id) : nlohmann::ordered_json(nullptr);
    out["recommended"] = models::recommended_model(state).id;
    return Reply::success(std::move(out));
}

Reply model_cancel(state::AppState& state, const nlohmann::json& args) {
    // Unlike model_delete, this does not use the waiting form of cancel, and it replies with
    // success whatever the state of the download.
    models::cancel_download(state, id_argument("model_cancel", args));
    return Reply::success();
}

Reply speech_status(state::AppState& state) {
    return Reply::success(speech::speech_info_json(speech::speech_info(state)));
}

void register_speech_commands(CommandTable& table) {
    table.add("model_download", Mode::async, [](const Invocation& call) {
        nlohmann::json args{{"id", call.args.text("id")}};
        return model_download(call.state<state::AppState>("state"), args);
    });
    table.add("model_delete", Mode::async, [](const Invocation& call) {
        nlohmann::json args{{"id", call.args.text("id")}};
        return model_delete(call.state<state::AppState>("state"), args);
    });
    table.add("models", Mode::sync,
              [](const Invocation& call) { return models_command(*call.state<state::AppState>("state")); });
    table.add("model_cancel", Mode::sync, [](const Invocation& call) {
        nlohmann::json args{{"id", call.args.text("id")}};
        return model_cancel(*call.state<state::AppState>("state"), args);
    });
    table.add("speech_status", Mode::sync,
              [](const Invocation& call) { return speech_status(*call.state<state::AppState>("state")); });
}

}  // namespace ov::commands
