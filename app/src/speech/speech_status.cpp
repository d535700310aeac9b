/*
 * Finds out whether the GPU worker can be used, records the answer in the shared status and
 * preloads the current model. The check runs on a detached thread: probe_locked starts the GPU
 * build, reads the device list from its ready message, and either puts that process in the worker
 * slot or stops it. Success and failure both end by emitting events and starting the preload,
 * which goes through ensure_worker. The checked flag makes later probes return at once. Where both
 * locks are held, the worker lock is taken first.
 */
#include "speech/speech_status.h"

#include <system_error>

#include "applog/contained.h"
#include "applog/log.h"
#include "common/events.h"
#include "common/fatal.h"
#include "common/thread_name.h"
#include "common/unicode.h"
#include "models/catalogue.h"
#include "speech/speech_client.h"
#include "state/app_state.h"

namespace ov::speech {

namespace fs = std::filesystem;
using nlohmann::json;

// Returns a copy made under the status lock, which is released before the caller uses it.
SpeechInfo speech_info(state::AppState& state) { return *state.speech.lock(); }

nlohmann::ordered_json speech_info_json(const SpeechInfo& info) {
    // An absent text is written as null, so the keys are present in every answer.
    auto text = [](const std::optional<std::string>& t) {
        return t ? nlohmann::ordered_json(*t) : nlohmann::ordered_json(nullptr);
    };
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["checked"] = info.checked;
    j["gpuName"] = text(info.gpu_name);
    j["integratedName"] = text(info.integrated_name);
    j["usingGpu"] = info.using_gpu;
    j["gpuFailed"] = text(info.gpu_failed);
    return j;
}

namespace {

// A missing or non-string description gives an empty string, so a chosen GPU can have an empty
// name, while null means none was chosen.
std::string description_of(const json& device) {
    auto d = device.find("description");
    if (d == device.end() || !d->is_string()) return {};
    return std::string(trim_white_space(d->get_ref<const std::string&>()));
}

void probe_locked(state::AppState& state, WorkerSlot& slot) {
    // This takes and releases the status lock, which is locked again further down, so the caller
    // must hold only the worker lock.
    if (speech_info(state).checked) return;

    // Marks the check as done, so it is not repeated. The reason goes to the log only; gpu_failed
    // is left as it was.
    auto fail = [&](const SpeechError& err) {
        applog::log_line("speech: GPU check: " + err.text());
        slot.gpu.reset();
        auto info = state.speech.lock();
        info->checked = true;
        info->using_gpu = false;
    };

    fs::path program = state.helpers_dir / kGpuWorkerName;
    std::error_code ec;
    if (!fs::exists(program, ec)) return fail(SpeechError::start("GPU helper missing"));

    auto started = spawn_worker(program, state.whisper_log,
                                std::chrono::duration_cast<std::chrono::milliseconds>(deadlines().ready));
    if (auto* why = std::get_if<std::string>(&started)) return fail(SpeechError::start(*why));
    auto worker = std::get<std::shared_ptr<WorkerProcess>>(std::move(started));

    // Positions in this filtered list become slot.gpu, later sent as gpuIndex. For devices of kind
    // cpu, igpu and gpu, the list holds igpu at 0 and gpu at 1, so 1 is chosen.
    std::vector<json> kept;
    auto devices = worker->ready.find("devices");
    if (devices != worker->ready.end() && devices->is_array()) {
        for (const auto& d : *devices) {
            if (!d.is_object()) continue;
            auto k = d.find("kind");
            if (k != d.end() && (*k == "gpu" || *k == "igpu")) kept.push_back(d);
        }
    }
    std::optional<std::size_t> chosen;
    std::optional<std::string> integrated;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        // The first device of kind gpu wins. An igpu is only remembered by name and is not chosen,
        // so a machine with nothing else uses the CPU.
        if (!chosen && kept[i]["kind"] == "gpu") chosen = i;
        if (!integrated && kept[i]["kind"] == "igpu") integrated = description_of(kept[i]);
    }
    std::optional<std::string> gpu_name;
    if (chosen) {
        gpu_name = description_of(kept[*chosen]);
        slot.gpu = *chosen;
        // The process started for the check becomes the slot's worker, which saves a second start.
        // Setting running_gpu to match slot.gpu keeps ensure_worker from replacing it.
        drop_worker_process(slot.worker);
        slot.worker = std::move(worker);
        slot.loaded_model.reset();
        slot.running_gpu = true;
    } else {
        slot.gpu.reset();
        stop_worker(worker);
    }
    auto info = state.speech.lock();
    info->checked = true;
    info->gpu_name = gpu_name;
    info->integrated_name = integrated;
    info->using_gpu = chosen.has_value();
}

// A GPU check stopped by an unexpected error ends as a failed one: the CPU worker is used (a GPU
// worker it may have started is replaced at the next request), the status says so and the model
// is preloaded all the same.
void gpu_check_failed(const std::shared_ptr<state::AppState>& state) {
    // If the probe had already finished, the error came later, and its result is left standing.
    if (!speech_info(*state).checked) {
        {
            auto slot = state->worker.lock();
            slot->gpu.reset();
        }
        auto info = state->speech.lock();
        info->checked = true;
        info->using_gpu = false;
    }
    emit_event("speech-status", "null");
    emit_event("models-changed", "null");
    start_preload(state);
}

}  // namespace

// The worker lock is released before the preload starts, because the preload thread needs the same
// lock.
void check_gpu(const std::shared_ptr<state::AppState>& state) {
    {
        auto slot = state->worker.lock();
        probe_locked(*state, *slot);
    }
    emit_event("speech-status", "null");
    emit_event("models-changed", "null");
    start_preload(state);
}

void start_gpu_check(const std::shared_ptr<state::AppState>& state) {
    try {
        // The captured shared pointer keeps the state alive for as long as the detached thread
        // runs.
        spawn_thread([state] {
            applog::run_contained(
                "speech", "GPU check", [&] { check_gpu(state); }, [&](const std::string&) { gpu_check_failed(state); });
        }).detach();
    } catch (const std::system_error&) {
        fatal_error("failed to spawn thread");
    }
}

void start_preload(const std::shared_ptr<state::AppState>& state) {
    try {
        spawn_thread([state] {
            applog::run_contained(
                "speech", "preload", [&] { preload_model(*state); },
                [&](const std::string&) { emit_event("speech-status", "null"); });
        }).detach();
    } catch (const std::system_error&) {
        fatal_error("failed to spawn thread");
    }
}

// Without a current model it returns before any event. A transcription that arrives during the
// load waits for the worker lock and then finds the model ready.
void preload_model(state::AppState& state) {
    auto entry = models::current_model(state);
    if (!entry) return;
    fs::path path = state.models_dir / entry->file->file;
    {
        auto slot = state.worker.lock();
        std::string failed = ensure_worker(state, *slot, path);
        if (!failed.empty()) applog::log_line("speech: preload: " + failed);
    }
    // Sent after a failed load too, since ensure_worker may have switched the status to the CPU.
    emit_event("speech-status", "null");
}

}  // namespace ov::speech
