#pragma once
// The speech engine of the worker: the one loaded model with its decoding state and VAD cache,
// loading with warm-up, and transcription with optional voice-activity trimming.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/messages.h"

struct whisper_context;
struct whisper_state;
struct whisper_vad_context;

namespace ov::worker {

// A failed request: the error code and its detail text.
struct Failure {
    std::string code;
    std::string detail;
};

struct LoadTimes {
    std::int64_t load_ms = 0;
    std::int64_t warm_ms = 0;
};

struct Transcript {
    std::string text;
    std::string language;
    std::int64_t ms = 0;
    bool speech = true;
};

// Installs the library log callback: every line goes to standard error and the last error line
// is kept as the detail of the next failure.
void install_library_log();

// The compute devices of ggml's registry, in registry order (the backend modules are loaded when
// the first Engine is made).
std::vector<protocol::DeviceEntry> list_devices();

// The length in bytes of the longest language code or name of the library's language table (the
// library takes either as a language). Any thread.
std::size_t longest_language_text();

class Engine {
public:
    // Loads the backend modules on the first call in the process (see backends.h): the CPU
    // variant, and with `gpu_build` the Vulkan module. A missing CPU backend fails every load.
    explicit Engine(bool gpu_build);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    bool has_model() const { return model_ != nullptr; }
    // True in ov-whisper-gpu: a load may ask for the GPU.
    bool gpu_build() const { return gpu_build_; }

    // Loads and warms up a model; the previous model stays when this fails.
    std::variant<LoadTimes, Failure> load(const std::string& path, bool gpu, std::int32_t gpu_index);

    // Transcribes 16 kHz samples with the loaded model (has_model() must be true).
    std::variant<Transcript, Failure> transcribe(const std::vector<float>& samples, const std::string& language,
                                                 const std::string& prompt, const std::optional<std::string>& vad);

private:
    struct Model;
    bool gpu_build_;
    std::unique_ptr<Model> model_;
};

}  // namespace ov::worker
