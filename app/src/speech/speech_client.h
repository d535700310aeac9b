// The speech client: the worker slot's requests with deadlines, making sure the right build runs
// with the wanted model, giving up the GPU for the rest of the run when its build fails, and
// turning a recorded clip into text.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "common/guarded.h"
#include "speech/speech_error.h"
#include "speech/worker_process.h"
#include "speech/worker_slot.h"

namespace ov::state {
struct AppState;
}  // namespace ov::state

namespace ov::speech {

inline constexpr std::chrono::seconds kLoadDeadline{180};

// Program names of the two builds in the helpers folder.
inline constexpr const char* kGpuWorkerName = "ov-whisper-gpu";
inline constexpr const char* kCpuWorkerName = "ov-whisper-cpu";

struct TranscribeResult {
    std::string text;
    std::string language;
    std::uint64_t ms = 0;
    bool on_gpu = false;
};

using RequestResult = std::variant<nlohmann::json, SpeechError>;

// Sends one request (its "id" set from the worker's counter) and waits for the matching reply
// until the deadline, counted from when the whole line has been written.
RequestResult worker_request(WorkerProcess& worker, nlohmann::json request, std::chrono::nanoseconds deadline);

// Makes the slot's worker the wanted build with `model` loaded. Caller holds the worker lock.
// Returns an empty string on success, else "failed: " and the reason.
std::string ensure_worker(state::AppState& state, WorkerSlot& slot, const std::filesystem::path& model);

// Gives up the GPU for the rest of the run. Caller holds the worker lock; takes the status lock.
void switch_to_cpu(state::AppState& state, WorkerSlot& slot, const std::string& reason);

// Transcribes 16 kHz mono samples. Takes the worker lock itself.
std::variant<TranscribeResult, std::string> transcribe_clip(state::AppState& state, std::span<const float> samples,
                                                            const std::filesystem::path& model,
                                                            const std::optional<std::filesystem::path>& vad,
                                                            const std::string& language,
                                                            const std::optional<std::string>& prompt);

// Deadlines of the worker conversation. Tests shorten them; the program keeps the defaults.
struct Deadlines {
    std::chrono::nanoseconds ready = kReadyDeadline;
    std::chrono::nanoseconds load = kLoadDeadline;
    std::chrono::nanoseconds transcribe_base = std::chrono::seconds(60);
    float transcribe_seconds_per_audio_second = 4.0f;
};
Deadlines deadlines();
void set_deadlines(const Deadlines& d);

// ---- pieces -----------------------------------------------------------------------------------

// Clamped to [-1, 1], scaled by 32767, truncated; little-endian signed 16-bit.
std::string samples_to_pcm16(std::span<const float> samples);
std::string base64_encode(std::string_view bytes);
// 60 s plus 4 s per second of audio (the second term in single precision).
std::chrono::nanoseconds transcribe_deadline(std::size_t sample_count,
                                             std::chrono::nanoseconds base = std::chrono::seconds(60),
                                             float per_second = 4.0f);

}  // namespace ov::speech
