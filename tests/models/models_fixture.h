// A small catalogue with real digests, served by a local hub, and an AppState pointed at it.
#pragma once

#include "common/time_scale.h"
#include "common/sha256.h"
#include "models/catalogue.h"
#include "models/download.h"
#include "models/hub_server.h"
#include "speech/speech_fixture.h"
#include "state/settings.h"

namespace ov::test {

// Makes repeatable file contents, describes them in catalogue entries with their true digest and
// size, and serves the same bytes from a local hub. The fixture's constructor ties these together:
// entries go into cat_, contents into hub_, and the hub's base address into the settings of a
// state rooted in a temporary directory. Tests then call download and compare the files at
// path_of, part_of and vad_path with the contents kept in files_ and vad_.
inline std::string sha256_hex(const std::string& data) { return ov::sha256_hex(data); }

inline std::string pattern(std::size_t size, unsigned seed) {
    std::string s(size, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        // Bits 16 to 23 are used because the low bits of such a generator repeat quickly; the
        // lowest one merely alternates between 0 and 1.
        c = static_cast<char>(x >> 16);
    }
    return s;
}

struct HubFile {
    models::ModelFile file;
    std::string content;
};

inline HubFile hub_file(const std::string& repo, const std::string& name, std::size_t size, unsigned seed) {
    std::string content = pattern(size, seed);
    return {{repo, "0123456789abcdef0123456789abcdef01234567", name, sha256_hex(content), size}, content};
}

inline std::string hub_path(const models::ModelFile& f) {
    return "/" + f.repo + "/resolve/" + f.revision + "/" + f.file;
}

class ModelStoreTest : public ::testing::Test {
protected:
    ModelStoreTest() {
        files_["turbo"] = hub_file("t/models", "ggml-turbo.bin", 96 * 1024, 1);
        files_["small"] = hub_file("t/models", "ggml-small.bin", 64 * 1024, 2);
        // 49159 bytes, an odd size, so reading it in blocks of any even size ends with a short
        // block.
        files_["base"] = hub_file("t/models", "ggml-base.bin", 48 * 1024 + 7, 3);
        vad_ = hub_file("t/vad", "ggml-vad.bin", 16 * 1024, 4);
        // The ids are listed by hand because iterating files_ would give the map's alphabetical
        // order: base, small, turbo.
        for (const char* id : {"turbo", "small", "base"}) cat_.models.emplace_back(id, files_[id].file);
        cat_.vad = vad_.file;
        for (auto& [id, f] : files_) hub_.add(hub_path(f.file), f.content);
        hub_.add(hub_path(vad_.file), vad_.content);
        state_ = make_state(dir_.path());
        auto db = state_->db.lock();
        state::put_setting(*db, models::kHubSettingKey, json(hub_.base()));
        state::put_setting(*db, "usage_data", json(true));
        options_.cat = &cat_;
        // Generous on a loaded machine; the stall case sets the short bound it checks.
        options_.read_timeout = ov::test::scaled(std::chrono::milliseconds(10000));
    }

    // Blocks until the download ends and returns its outcome as text, such as "download_canceled".
    // It passes the fixture's catalogue through options_.
    std::string download(const std::string& id) { return models::download_model_file(state_, id, options_); }
    std::filesystem::path path_of(const std::string& id) const { return state_->models_dir / files_.at(id).file.file; }
    std::filesystem::path part_of(const models::ModelFile& f) const { return state_->models_dir / (f.file + ".part"); }
    std::filesystem::path part_of(const std::string& id) const { return part_of(files_.at(id).file); }
    std::filesystem::path vad_path() const { return state_->models_dir / vad_.file.file; }
    void put(const std::filesystem::path& p, const std::string& content) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    }
    // A file that cannot be opened reads as an empty string, so check that it exists where the
    // difference matters.
    std::string read(const std::filesystem::path& p) const {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    json setting(const char* key) {
        auto db = state_->db.lock();
        return state::get_setting(*db, key);
    }
    // The queued usage events' props, oldest first.
    std::vector<json> usage_events(const char* name) {
        std::vector<json> out;
        auto db = state_->db.lock();
        auto st = db->prepare("SELECT props FROM usage_queue WHERE name = ?1 ORDER BY id");
        st.bind(1, name);
        while (st.step()) out.push_back(json::parse(st.column_text(0)));
        return out;
    }

    // Members are destroyed in reverse order: the fixture lets go of the state first, then the
    // options before the catalogue they point to, and the directory last.
    TempDir dir_;
    HubServer hub_;
    std::map<std::string, HubFile> files_;
    HubFile vad_;
    models::Catalogue cat_;
    models::DownloadOptions options_;
    std::shared_ptr<state::AppState> state_;
};

}  // namespace ov::test
