// Installed, recommended and current model, with sparse files of the catalogue's exact sizes.
#include <gtest/gtest.h>

#include "models/catalogue.h"
#include "speech/speech_fixture.h"
#include "state/settings.h"

namespace ov::models {
namespace {

using ov::test::TempDir;
namespace fs = std::filesystem;

// Checks which model counts as current and when a model file counts as installed. Each
// current-model case makes a fresh state, puts full-size files into its models folder, sets the
// stored choice and the GPU flag, and then compares the id that comes back. The files hold no real
// model data, so these tests rest on names and sizes alone. Catalogue lookup and the progress of
// running downloads are tested without any files.
void sparse(const fs::path& p, std::uint64_t size) {
    fs::create_directories(p.parent_path());
    { std::ofstream f(p); }
    // The empty stream is closed before this, so nothing is written after the file grows. Growing
    // leaves a hole where the file system supports it, so a size of 574041195 bytes takes hardly
    // any disk.
    fs::resize_file(p, size);
}

struct CurrentCase {
    const char* name;
    json chosen;  // the "model" setting (null: none stored)
    bool gpu;     // the GPU build is in use
    std::vector<std::string> installed;
    std::optional<std::string> current;
};

class CurrentModel : public ::testing::TestWithParam<CurrentCase> {};

TEST_P(CurrentModel, FollowsChoiceThenRecommendationThenCatalogueOrder) {
    TempDir dir;
    auto state = ov::test::make_state(dir.path());
    const auto& c = GetParam();
    for (const auto& id : c.installed) {
        auto e = catalogue().find(id);
        ASSERT_TRUE(e);
        sparse(state->models_dir / e->file->file, e->file->size);
    }
    // A null choice leaves the setting unstored, which differs from storing a value that matches
    // no model. The lock ends with this block, before the state is read again.
    if (!c.chosen.is_null()) {
        auto db = state->db.lock();
        state::put_setting(*db, "model", c.chosen);
    }
    state->speech.lock()->using_gpu = c.gpu;
    auto got = current_model(*state);
    EXPECT_EQ(got ? std::optional<std::string>(got->id) : std::nullopt, c.current);
    // The recommendation follows the GPU flag even when the recommended model is not installed.
    EXPECT_EQ(recommended_model(*state).id, c.gpu ? "turbo" : "base");
}

// In "catalogue_order" the GPU build recommends turbo, which is missing, so the catalogue's order
// decides and small wins although base was installed first.
INSTANTIATE_TEST_SUITE_P(
    Cases, CurrentModel,
    ::testing::Values(CurrentCase{"chosen_installed_beats_gpu", "small", true, {"small", "turbo"}, "small"},
                      CurrentCase{"chosen_missing_gpu", "small", true, {"turbo", "base"}, "turbo"},
                      CurrentCase{"chosen_missing_cpu", "small", false, {"turbo", "base"}, "base"},
                      CurrentCase{"other_case_is_no_choice", "Small", false, {"small", "base"}, "base"},
                      CurrentCase{"number_is_no_choice", 1, false, {"small", "base"}, "base"},
                      CurrentCase{"recommended_missing", nullptr, false, {"turbo", "small"}, "turbo"},
                      CurrentCase{"catalogue_order", nullptr, true, {"base", "small"}, "small"},
                      CurrentCase{"none", "base", false, {}, std::nullopt}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ModelInstalled, NeedsTheExactSizeUnderTheFinalName) {
    TempDir dir;
    const ModelFile& base = *catalogue().find("base")->file;
    EXPECT_FALSE(model_installed(dir.path() / "missing-folder", base));
    // A complete ".part" still does not count, because the final name is missing.
    sparse(dir.path() / (base.file + ".part"), base.size);
    EXPECT_FALSE(model_installed(dir.path(), base));
    sparse(dir.path() / base.file, base.size - 1);
    EXPECT_FALSE(model_installed(dir.path(), base));
    sparse(dir.path() / base.file, base.size);
    EXPECT_TRUE(model_installed(dir.path(), base));
    sparse(dir.path() / catalogue().vad.file, catalogue().vad.size);
    EXPECT_TRUE(model_installed(dir.path(), catalogue().vad));
}

TEST(Catalogue, IdsMatchExactlyInListOrder) {
    std::vector<std::string> ids;
    for (const auto& [id, f] : catalogue().models) ids.push_back(id);
    // The order matters beyond display: it is the last fallback for the current model.
    EXPECT_EQ(ids, (std::vector<std::string>{"turbo", "small", "base"}));
    EXPECT_FALSE(catalogue().find("Base"));
    EXPECT_FALSE(catalogue().find("base "));
    EXPECT_EQ(catalogue().find("turbo")->file->size, 574041195u);
}

TEST(DownloadProgressOf, SeesOnlyRunningDownloads) {
    Downloads d;
    EXPECT_FALSE(download_progress_of(d, "base"));
    auto p = std::make_shared<DownloadProgress>(100);
    p->done = 40;
    // The entry shares ownership of the counters, so the lookup reads the 40 of 100 bytes set
    // through `p`.
    d.running.lock()->emplace("base", p);
    EXPECT_EQ(download_progress_of(d, "base"), std::make_pair(std::uint64_t{40}, std::uint64_t{100}));
    EXPECT_FALSE(download_progress_of(d, "small"));
}

}  // namespace
}  // namespace ov::models
