// The program's one speech worker slot (a member of AppState under its own lock) and the speech
// status shown to the pages. Header-only records: holding them needs no link to the speech code.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace ov::speech {

struct WorkerProcess;  // worker_process.h

struct WorkerSlot {
    // The chosen GPU's position among the ready line's "gpu"/"igpu" devices; none = CPU build.
    std::optional<std::size_t> gpu;
    // The running worker, if any. Shared only so that holding a slot needs no complete type.
    std::shared_ptr<WorkerProcess> worker;
    // The model file the running worker holds.
    std::optional<std::filesystem::path> loaded_model;
    // Whether the running worker is the GPU build.
    bool running_gpu = false;
};

struct SpeechInfo {
    bool checked = false;
    std::optional<std::string> gpu_name;
    std::optional<std::string> integrated_name;
    bool using_gpu = false;
    std::optional<std::string> gpu_failed;
};

}  // namespace ov::speech
