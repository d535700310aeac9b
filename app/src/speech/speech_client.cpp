/*
 * Carries requests to the speech worker process and turns its replies into a transcript.
 * transcribe_clip encodes the clip, takes the worker lock, lets ensure_worker bring up the right
 * build with the right model, and sends the clip through worker_request. The lock is held from
 * there to the reply, so a load and a transcription cannot interleave on one worker. When the GPU
 * build fails, switch_to_cpu clears slot.gpu and the calling loop goes round again; nothing here
 * sets it back, so the next pass asks for the CPU build.
 */
#include "speech/speech_client.h"

#include <cmath>
#include <mutex>

#include "applog/log.h"
#include "protocol/base64.h"
#include "protocol/json_line.h"
#include "protocol/messages.h"
#include "state/app_state.h"

namespace ov::speech {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {
// Guards g_deadlines. Readers take a copy, so a change does not reach a request that already has
// its deadline.
std::mutex g_deadlines_mutex;
Deadlines g_deadlines;
}  // namespace

Deadlines deadlines() {
    std::lock_guard lock(g_deadlines_mutex);
    return g_deadlines;
}

void set_deadlines(const Deadlines& d) {
    std::lock_guard lock(g_deadlines_mutex);
    g_deadlines = d;
}

std::string samples_to_pcm16(std::span<const float> samples) {
    std::string out;
    out.resize(samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        float s = samples[i];
        // NaN would pass through clamp unchanged, and converting it to an integer is undefined, so
        // it becomes silence.
        if (std::isnan(s)) s = 0.0f;
        s = std::clamp(s, -1.0f, 1.0f) * 32767.0f;
        s = std::clamp(s, -32768.0f, 32767.0f);
        // Truncation goes toward zero: 0.5 scales to 16383.5 and becomes 16383, and -0.5 becomes
        // -16383.
        auto v = static_cast<std::int16_t>(std::trunc(s));
        // Going through the unsigned type makes the byte split independent of the sign: -16383 is
        // 0xC001, stored as 01 then C0.
        auto u = static_cast<std::uint16_t>(v);
        out[2 * i] = static_cast<char>(u & 0xff);
        out[2 * i + 1] = static_cast<char>(u >> 8);
    }
    return out;
}

std::string base64_encode(std::string_view bytes) { return protocol::base64_encode(bytes); }

std::chrono::nanoseconds transcribe_deadline(std::size_t sample_count, std::chrono::nanoseconds base,
                                             float per_second) {
    // With the defaults, 160000 samples are 10 s of audio, which adds 40 s to the base of 60 s and
    // gives 100 s.
    float extra_s = static_cast<float>(sample_count) / 16000.0f * per_second;
    auto extra = std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(static_cast<double>(extra_s) * 1e9)));
    return base + extra;
}

RequestResult worker_request(WorkerProcess& worker, json request, std::chrono::nanoseconds deadline) {
    // Each request takes a new id from the worker's counter, so a reply to an earlier request is
    // not mistaken for this one's.
    std::string id = std::to_string(worker.next_id++);
    if (request.is_null()) request = json::object();
    request["id"] = id;
    if (!worker.child || !worker.child->stdin_pipe().valid()) return SpeechError::stopped();
    // A worker that stops reading would block the write for ever: it gets the request's deadline
    // too, and not taking the request in time counts as not responding.
    const auto write_started = std::chrono::steady_clock::now();
    // Rounding up keeps a deadline below one millisecond from becoming zero.
    if (!worker.child->write_stdin(protocol::to_wire_line(request),
                                   std::chrono::ceil<std::chrono::milliseconds>(deadline))) {
        if (!worker.child->stdin_pipe().valid()) return SpeechError::stopped();
        // A write that failed before its time ran out means the worker went away, not that it was
        // slow. Both errors are process-level, so callers fall back the same way.
        return std::chrono::steady_clock::now() - write_started >= deadline ? SpeechError::no_response()
                                                                            : SpeechError::stopped();
    }
    // The reply gets a full deadline of its own, so a call can last almost twice the deadline
    // given. The end point is fixed before the loop, so skipped messages do not extend the wait.
    auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        auto got = worker.replies.recv_until(until);
        if (got.status == RecvStatus::disconnected) return SpeechError::stopped();
        if (got.status == RecvStatus::timeout) return SpeechError::no_response();
        auto reply = protocol::match_reply(got.message, id);
        if (!reply) continue;
        if (reply->ok) return std::move(reply->result);
        return SpeechError::failed(std::move(reply->code), std::move(reply->detail));
    }
}

// The status lock is taken while the caller still holds the worker lock. Code holding the status
// lock must therefore not wait for the worker lock, or the two could deadlock.
void switch_to_cpu(state::AppState& state, WorkerSlot& slot, const std::string& reason) {
    applog::log_line("speech: switching to the CPU: " + reason);
    if (slot.worker) {
        stop_worker(slot.worker);
        slot.loaded_model.reset();
    }
    slot.gpu.reset();
    auto info = state.speech.lock();
    info->using_gpu = false;
    info->gpu_failed = reason;
}

// Each pass compares the slot with what is wanted and repairs the difference. If the GPU build
// fails to start, for example, switch_to_cpu empties slot.gpu, and the second pass starts the CPU
// build; a failure there is returned as text.
std::string ensure_worker(state::AppState& state, WorkerSlot& slot, const fs::path& model) {
    for (;;) {
        // Read again on each pass, because switch_to_cpu changes the answer.
        const bool want_gpu = slot.gpu.has_value();
        if (slot.worker && slot.running_gpu != want_gpu) {
            stop_worker(slot.worker);
            slot.loaded_model.reset();
        }
        // A worker that ended while idle is noticed here rather than by a request that would then
        // fail: the GPU build is given up as its failure would have it, the CPU build restarted.
        if (slot.worker && slot.worker->child && slot.worker->child->wait_for(std::chrono::milliseconds(0))) {
            if (slot.running_gpu) {
                switch_to_cpu(state, slot, SpeechError::stopped().text());
                continue;
            }
            applog::log_line("speech: the speech helper had ended; starting it again");
            drop_worker_process(slot.worker);
            slot.loaded_model.reset();
        }
        if (!slot.worker) {
            fs::path program = state.helpers_dir / (want_gpu ? kGpuWorkerName : kCpuWorkerName);
            auto started = spawn_worker(program, state.whisper_log,
                                        std::chrono::duration_cast<std::chrono::milliseconds>(deadlines().ready));
            if (auto* why = std::get_if<std::string>(&started)) {
                auto err = SpeechError::start(*why);
                if (want_gpu) {
                    switch_to_cpu(state, slot, err.text());
                    continue;
                }
                return "failed: " + err.text();
            }
            slot.worker = std::get<std::shared_ptr<WorkerProcess>>(std::move(started));
            // A new process has no model loaded, so the record is cleared to force the load
            // request below.
            slot.loaded_model.reset();
            slot.running_gpu = want_gpu;
        }
        // Tested only after the checks above, so a model recorded for a dead or wrong-build worker
        // is not taken as loaded.
        if (slot.loaded_model && *slot.loaded_model == model) return {};

        json request = {
            {"cmd", "load"}, {"gpu", slot.running_gpu}, {"gpuIndex", slot.gpu.value_or(0)}, {"model", model.string()}};
        auto reply = worker_request(*slot.worker, std::move(request), deadlines().load);
        if (auto* value = std::get_if<json>(&reply)) {
            applog::log_line("speech: loaded " + model.filename().string() + " on " +
                             (slot.running_gpu ? "GPU" : "CPU") + " (" + protocol::to_wire(*value) + ")");
            slot.loaded_model = model;
            return {};
        }
        const auto& err = std::get<SpeechError>(reply);
        // Any failed load gives up the GPU, even when the worker itself answered with an error;
        // transcribe_clip is stricter and does so only for process-level failures.
        if (slot.running_gpu) {
            switch_to_cpu(state, slot, err.text());
            continue;
        }
        // A CPU worker that answered with an error is kept. One that stopped or did not respond is
        // dropped, so the next call starts a new one.
        if (err.process_level()) {
            drop_worker_process(slot.worker);
            slot.loaded_model.reset();
        }
        return "failed: " + err.text();
    }
}

std::variant<TranscribeResult, std::string> transcribe_clip(state::AppState& state, std::span<const float> samples,
                                                            const fs::path& model, const std::optional<fs::path>& vad,
                                                            const std::string& language,
                                                            const std::optional<std::string>& prompt) {
    // The conversion happens before the worker lock is taken.
    const json request = {{"audio", base64_encode(samples_to_pcm16(samples))},
                          {"cmd", "transcribe"},
                          {"language", language},
                          {"prompt", prompt ? json(*prompt) : json(nullptr)},
                          {"vad", vad ? json(vad->string()) : json(nullptr)}};
    const Deadlines d = deadlines();
    const auto deadline = transcribe_deadline(samples.size(), d.transcribe_base, d.transcribe_seconds_per_audio_second);

    auto slot = state.worker.lock();
    for (;;) {
        // Run on every pass, since a fallback leaves the slot needing a CPU worker and the model
        // loaded again.
        std::string failed = ensure_worker(state, *slot, model);
        if (!failed.empty()) return failed;
        // The request is passed as a copy, so a second pass can send the same clip without
        // encoding it again.
        auto reply = worker_request(*slot->worker, request, deadline);
        if (auto* value = std::get_if<json>(&reply)) {
            TranscribeResult r;
            // Fields that are missing or of the wrong type keep their defaults, so an odd reply
            // still counts as success, possibly with empty text.
            if (value->is_object()) {
                auto t = value->find("text");
                if (t != value->end() && t->is_string()) r.text = t->get<std::string>();
                auto l = value->find("language");
                if (l != value->end() && l->is_string()) r.language = l->get<std::string>();
                auto ms = value->find("ms");
                if (ms != value->end() && ms->is_number_unsigned()) r.ms = ms->get<std::uint64_t>();
            }
            r.on_gpu = slot->running_gpu;
            return r;
        }
        const auto& err = std::get<SpeechError>(reply);
        // An error reply shows that the process still works, so it is returned to the caller and
        // the GPU stays in use.
        if (err.process_level() && slot->running_gpu) {
            switch_to_cpu(state, *slot, err.text());
            continue;
        }
        if (err.process_level()) {
            drop_worker_process(slot->worker);
            slot->loaded_model.reset();
        }
        return "failed: " + err.text();
    }
}

}  // namespace ov::speech
