// The fixed catalogue of speech models (plus the voice-activity model every transcription may
// use), whether a model is installed, and which model is recommended and current.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/downloads.h"

namespace ov::state {
struct AppState;
}  // namespace ov::state

namespace ov::models {

struct ModelFile {
    std::string repo;      // repository path on the model hub
    std::string revision;  // 40 hex digits
    std::string file;      // file name on the hub and in the models folder
    std::string sha256;    // 64 lower-case hex digits
    std::uint64_t size;    // bytes
};

struct ModelEntry {
    std::string id;
    const ModelFile* file;
};

struct Catalogue {
    std::vector<std::pair<std::string, ModelFile>> models;  // in list and fall-back order
    ModelFile vad;

    std::optional<ModelEntry> find(std::string_view id) const;  // exact match
};

// The program's catalogue: "turbo", "small", "base" and the VAD model.
const Catalogue& catalogue();

// The setting that holds the model hub's base address (ends with "/"), and its default.
inline constexpr std::string_view kHubSettingKey = "model_hub_url";
inline constexpr std::string_view kDefaultHub = "https://huggingface.co/";

// True when models_dir/file exists with exactly the catalogue size (content not hashed).
bool model_installed(const std::filesystem::path& models_dir, const ModelFile& file);

// "turbo" when the GPU build is in use, else "base".
ModelEntry recommended_model(state::AppState& state, const Catalogue& cat = catalogue());

// The chosen model when installed, else the recommended one when installed, else the first
// installed in catalogue order, else none. Takes the database lock itself.
std::optional<ModelEntry> current_model(state::AppState& state, const Catalogue& cat = catalogue());

// Done and total bytes of the running download of `id`, if one runs.
std::optional<std::pair<std::uint64_t, std::uint64_t>> download_progress_of(Downloads& downloads, std::string_view id);

}  // namespace ov::models
