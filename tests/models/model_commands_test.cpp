// The model_download and model_delete command bodies.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "commands/args.h"
#include "commands/speech_cmds.h"
#include "models/models_fixture.h"
#include "speech/speech_client.h"

namespace ov::commands {
namespace {

using namespace std::chrono_literals;
using ov::test::EventRecorder;
using ov::test::install_fake;
using ov::test::requests_of;
namespace fs = std::filesystem;

class ModelCommands : public ov::test::ModelStoreTest {
protected:
    // A CPU worker in the slot, holding `model`.
    void start_worker(const fs::path& model) {
        install_fake(state_->helpers_dir, speech::kCpuWorkerName, "ready\n");
        auto slot = state_->worker.lock();
        ASSERT_EQ(speech::ensure_worker(*state_, *slot, model), "");
        worker_pid_ = slot->worker->child->pid();
    }
    bool worker_running() { return state_->worker.lock()->worker != nullptr; }
    void sparse(const std::string& id) {
        auto e = models::catalogue().find(id);
        fs::create_directories(state_->models_dir);
        { std::ofstream f(state_->models_dir / e->file->file); }
        fs::resize_file(state_->models_dir / e->file->file, e->file->size);
    }
    int worker_pid_ = 0;
};

TEST_F(ModelCommands, DeleteRemovesModelAndPartThenPreloadsTheNextModel) {
    sparse("small");
    sparse("base");
    std::ofstream(state_->models_dir / "ggml-small.bin.part") << "partial";
    {
        auto db = state_->db.lock();
        state::put_setting(*db, "model", json("small"));
    }
    start_worker(state_->models_dir / "ggml-small.bin");
    EventRecorder events;
    auto out = model_delete(state_, {{"id", "small"}});
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_TRUE(out.value.is_null());
    EXPECT_FALSE(fs::exists(state_->models_dir / "ggml-small.bin"));
    EXPECT_FALSE(fs::exists(state_->models_dir / "ggml-small.bin.part"));
    EXPECT_EQ(events.count("models-changed"), 1);
    EXPECT_EQ(setting("model"), "small");
    EXPECT_NE(::kill(worker_pid_, 0), 0);  // the old worker is gone
    // The preload starts a fresh worker with the model that is now current.
    ASSERT_TRUE(ov::test::eventually([&] {
        auto slot = state_->worker.lock();
        return slot->loaded_model == state_->models_dir / "ggml-base.bin";
    }));
}

// Fault pinned: model_delete released the worker lock before removing the file, so a load waiting
// for the lock could load the model being deleted. Whoever takes the lock after the deletion's
// turn with it sees the worker stopped and the file gone together.
TEST_F(ModelCommands, NoOneHoldingTheWorkerLockSeesTheWorkerStoppedButTheFileStillThere) {
    const fs::path small = state_->models_dir / "ggml-small.bin";
    for (int round = 0; round < 20; ++round) {
        sparse("small");
        start_worker(small);
        std::atomic<bool> done{false};
        int mixed = 0;
        std::thread watcher([&] {
            while (!done.load()) {
                auto slot = state_->worker.lock();
                if (slot->loaded_model != small && fs::exists(small)) ++mixed;
            }
        });
        auto out = model_delete(state_, {{"id", "small"}});
        done = true;
        watcher.join();
        ASSERT_TRUE(out.ok) << out.error;
        EXPECT_EQ(mixed, 0) << "round " << round;
    }
}

TEST_F(ModelCommands, DeletingAMissingModelFailsAfterStoppingTheWorker) {
    sparse("base");
    start_worker(state_->models_dir / "ggml-base.bin");
    EventRecorder events;
    auto out = model_delete(state_, {{"id", "small"}});
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error, "failed: No such file or directory");
    EXPECT_FALSE(worker_running());
    EXPECT_EQ(events.count("models-changed"), 0);
}

TEST_F(ModelCommands, DeletingAnUnknownIdLeavesTheWorkerRunning) {
    sparse("base");
    start_worker(state_->models_dir / "ggml-base.bin");
    auto out = model_delete(state_, {{"id", "Base"}});
    EXPECT_EQ(out.error, "bad_model");
    EXPECT_TRUE(worker_running());
    EXPECT_TRUE(fs::exists(state_->models_dir / "ggml-base.bin"));
}

TEST_F(ModelCommands, DeleteCancelsARunningDownloadOfTheSameModelFirst) {
    put(vad_path(), vad_.content);
    // Half the file, then nothing: the delete comes while the download surely runs (a slow hub
    // finished first on a loaded machine).
    hub_.mode = ov::test::HubMode::stall;
    auto running = std::async(std::launch::async, [&] { return download("base"); });
    ASSERT_TRUE(ov::test::eventually([&] {
        auto p = models::download_progress_of(state_->downloads, "base");
        return p && p->first > vad_.file.size;
    }));
    // Put a file in place for the command to delete (the download itself has not finished).
    sparse("base");
    auto out = model_delete(state_, {{"id", "base"}});
    EXPECT_TRUE(out.ok) << out.error;
    EXPECT_EQ(running.get(), "download_canceled");
    EXPECT_FALSE(fs::exists(path_of("base")));
    EXPECT_FALSE(fs::exists(part_of("base")));
}

TEST_F(ModelCommands, DownloadAnswersNullOrTheErrorText) {
    // The command uses the program's catalogue: an unknown id is the only case it can finish here.
    auto out = model_download(state_, {{"id", "huge"}});
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error, "bad_model");
    EXPECT_THROW(model_download(state_, json::object()), BridgeError);
    EXPECT_THROW(model_delete(state_, {{"id", 5}}), BridgeError);
}

}  // namespace
}  // namespace ov::commands

namespace ov::commands {
namespace {

TEST(ModelsCommand, ListsTheCatalogueWithInstalledDownloadingActiveAndRecommended) {
    ov::test::TempDir dir;
    auto state = ov::test::make_state(dir.path());
    auto small = models::catalogue().find("small");
    std::filesystem::create_directories(state->models_dir);
    { std::ofstream f(state->models_dir / small->file->file); }
    std::filesystem::resize_file(state->models_dir / small->file->file, small->file->size);
    auto progress = std::make_shared<models::DownloadProgress>(1000);
    progress->done = 250;
    state->downloads.running.lock()->emplace("base", progress);

    auto out = models_command(*state);
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(out.value.dump(),
              "{\"models\":["
              "{\"id\":\"turbo\",\"size\":574041195,\"installed\":false,\"downloaded\":null},"
              "{\"id\":\"small\",\"size\":487601967,\"installed\":true,\"downloaded\":null},"
              "{\"id\":\"base\",\"size\":147951465,\"installed\":false,\"downloaded\":250}],"
              "\"active\":\"small\",\"recommended\":\"base\"}");

    EXPECT_TRUE(model_cancel(*state, {{"id", "base"}}).ok);
    EXPECT_TRUE(progress->cancel.load());
    EXPECT_TRUE(model_cancel(*state, {{"id", "turbo"}}).ok);  // nothing runs: still null
    EXPECT_EQ(speech_status(*state).value.dump(),
              "{\"checked\":false,\"gpuName\":null,\"integratedName\":null,\"usingGpu\":false,\"gpuFailed\":null}");
}

}  // namespace
}  // namespace ov::commands
