// Running model downloads (a member of AppState): one shared DownloadProgress per model id under
// the downloads lock. Header-only, so holding it needs no link to the download code.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "common/checked_mutex.h"
#include "common/guarded.h"

namespace ov::models {

struct DownloadProgress {
    explicit DownloadProgress(std::uint64_t total_bytes) : total(total_bytes) {}
    std::atomic<std::uint64_t> done{0};  // bytes over both files, updated on every chunk
    const std::uint64_t total;           // model size + VAD size
    std::atomic<bool> cancel{false};     // set by model_cancel; never cleared
};

using DownloadMap = std::map<std::string, std::shared_ptr<DownloadProgress>>;

struct Downloads {
    Guarded<DownloadMap> running;
    // Held while the shared VAD file is fetched, so two downloads never write its ".part" at once.
    CheckedMutex vad_fetch;
};

}  // namespace ov::models
