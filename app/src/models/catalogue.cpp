/*
 * Holds the fixed model list and decides which model to use. current_model tries the stored
 * setting, then the recommendation, then the list in order, and accepts a candidate only after
 * model_installed has checked its file. The entries handed out point into the catalogue passed in,
 * so it must outlive them. Download progress is read separately, from the shared map of running
 * downloads.
 */
#include "models/catalogue.h"

#include <system_error>

#include "speech/speech_status.h"
#include "state/app_state.h"
#include "state/settings.h"

namespace ov::models {

namespace fs = std::filesystem;

std::optional<ModelEntry> Catalogue::find(std::string_view id) const {
    for (const auto& [mid, file] : models) {
        if (mid == id) return ModelEntry{mid, &file};
    }
    return std::nullopt;
}

const Catalogue& catalogue() {
    static const std::string repo = "ggerganov/whisper.cpp";
    static const std::string rev = "5359861c739e955e79d9a303bcbc70fb988958b1";
    // Never destroyed: a detached thread (the model preload at start-up) may still read it while
    // the process runs its exit handlers.
    static const Catalogue& cat = *new Catalogue{
        {
            {"turbo",
             {repo, rev, "ggml-large-v3-turbo-q5_0.bin",
              "394221709cd5ad1f40c46e6031ca61bce88931e6e088c188294c6d5a55ffa7e2", 574041195}},
            {"small",
             {repo, rev, "ggml-small.bin", "1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b",
              487601967}},
            {"base",
             {repo, rev, "ggml-base.bin", "60ed5bc3dd14eea856493d334349b405782ddcaf0028d4b5df4088345fba2efe",
              147951465}},
        },
        {"ggml-org/whisper-vad", "9ffd54a1e1ee413ddf265af9913beaf518d1639b", "ggml-silero-v5.1.2.bin",
         "29940d98d42b91fbd05ce489f3ecf7c72f0a42f027e4875919a28fb4c04ea2cf", 885098},
    };
    return cat;
}

bool model_installed(const fs::path& models_dir, const ModelFile& file) {
    std::error_code ec;
    auto size = fs::file_size(models_dir / file.file, ec);
    // A missing file sets ec and counts as not installed, as does a base model one byte short of
    // 147951465.
    return !ec && size == file.size;
}

ModelEntry recommended_model(state::AppState& state, const Catalogue& cat) {
    bool gpu = speech::speech_info(state).using_gpu;
    auto entry = cat.find(gpu ? "turbo" : "base");
    // An id the given catalogue lacks falls back to its first entry, so models must not be empty.
    return entry ? *entry : ModelEntry{cat.models.front().first, &cat.models.front().second};
}

std::optional<ModelEntry> current_model(state::AppState& state, const Catalogue& cat) {
    json chosen;
    {
        // The lock ends with this block, so the file checks below do not hold up the database.
        auto db = state.db.lock();
        chosen = state::get_setting(*db, "model");
    }
    if (chosen.is_string()) {
        auto entry = cat.find(chosen.get_ref<const std::string&>());
        // A chosen model that is unknown or not installed is passed over, and the setting stays as
        // it is.
        if (entry && model_installed(state.models_dir, *entry->file)) return entry;
    }
    auto rec = recommended_model(state, cat);
    if (model_installed(state.models_dir, *rec.file)) return rec;
    for (const auto& [id, file] : cat.models) {
        if (model_installed(state.models_dir, file)) return ModelEntry{id, &file};
    }
    return std::nullopt;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> download_progress_of(Downloads& downloads, std::string_view id) {
    auto map = downloads.running.lock();
    auto it = map->find(std::string(id));
    if (it == map->end()) return std::nullopt;
    // The map stays locked while the entry is read, so it cannot be erased in between.
    return std::make_pair(it->second->done.load(), it->second->total);
}

}  // namespace ov::models
