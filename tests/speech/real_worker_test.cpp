// The speech client with the real worker builds: the GPU probe on a machine without a discrete
// GPU, and the GPU build killed or frozen in the middle of a request.
#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include "common/time_scale.h"
#include "speech/real_worker_fixture.h"
#include "speech/speech_client.h"
#include "speech/speech_status.h"

namespace ov::speech {
namespace {

using namespace std::chrono_literals;
using ov::test::LogCapture;
using ov::test::TempDir;

class RealWorker : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("GGML_VK_VISIBLE_DEVICES");  // software Vulkan stays hidden: no GPU here
        saved_ = deadlines();
        state_ = ov::test::real_state(dir_.path());
    }
    void TearDown() override { set_deadlines(saved_); }

    std::variant<TranscribeResult, std::string> transcribe() {
        std::vector<float> clip(16000, 0.0f);
        for (std::size_t i = 0; i < clip.size(); ++i) clip[i] = 0.1f * std::sin(0.05f * static_cast<float>(i));
        return transcribe_clip(*state_, clip, ov::test::micro_model(), std::nullopt, "auto", std::nullopt);
    }
    // The GPU build in the slot with the model loaded (without a visible GPU it computes on the CPU).
    int gpu_worker_with_model() {
        auto slot = state_->worker.lock();
        slot->gpu = 0;
        state_->speech.lock()->using_gpu = true;
        EXPECT_EQ(ensure_worker(*state_, *slot, ov::test::micro_model()), "");
        EXPECT_TRUE(slot->running_gpu);
        request_pipe_ = slot->worker->child->stdin_pipe().get();
        return slot->worker->child->pid();
    }
    // Whether the transcribe request has reached the stopped worker's input pipe. Only its start
    // may fit: once a user's pipes hold more than the system's soft limit, new pipes get a single
    // page, and the rest of the request then waits in the client's write.
    bool request_pending() const {
        int queued = 0;
        ::ioctl(request_pipe_, FIONREAD, &queued);
        return queued > 0;
    }
    int request_pipe_ = -1;

    // Stops the worker and waits until all its threads have stopped. A reader thread woken by the
    // signal still takes data that arrives before it runs again, so sending the request right after
    // kill() could let the stopped worker swallow it on a busy machine.
    static void freeze(int pid) {
        ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        siginfo_t info{};
        ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOWAIT), 0);
    }

    TempDir dir_;
    Deadlines saved_;
    std::shared_ptr<state::AppState> state_;
};

TEST_F(RealWorker, ProbeWithoutADiscreteGpuPicksTheCpuBuild) {
    check_gpu(state_);
    auto info = speech_info(*state_);
    EXPECT_TRUE(info.checked);
    EXPECT_FALSE(info.using_gpu);
    EXPECT_FALSE(info.gpu_name.has_value());
    EXPECT_EQ(state_->worker.lock()->worker, nullptr);  // the GPU process was stopped

    auto r = transcribe();
    ASSERT_TRUE(std::holds_alternative<TranscribeResult>(r)) << std::get<std::string>(r);
    EXPECT_FALSE(std::get<TranscribeResult>(r).on_gpu);
    EXPECT_EQ(std::get<TranscribeResult>(r).language, "de");
}

TEST_F(RealWorker, GpuWorkerKilledMidRequestIsReplacedByTheCpuBuild) {
    LogCapture log;
    int gpu_pid = gpu_worker_with_model();
    freeze(gpu_pid);  // it takes the request but cannot answer before it is killed
    auto pending = std::async(std::launch::async, [&] { return transcribe(); });
    ASSERT_TRUE(ov::test::eventually([&] { return request_pending(); }));
    ::kill(gpu_pid, SIGKILL);
    auto r = pending.get();
    ASSERT_TRUE(std::holds_alternative<TranscribeResult>(r)) << std::get<std::string>(r);
    EXPECT_FALSE(std::get<TranscribeResult>(r).on_gpu);
    EXPECT_EQ(std::get<TranscribeResult>(r).language, "de");
    auto info = speech_info(*state_);
    EXPECT_FALSE(info.using_gpu);
    EXPECT_EQ(info.gpu_failed, "the speech helper stopped unexpectedly");
    EXPECT_EQ(log.count("speech: switching to the CPU: the speech helper stopped unexpectedly"), 1);
    EXPECT_NE(::kill(gpu_pid, 0), 0);  // killed and reaped
}

TEST_F(RealWorker, FrozenGpuWorkerIsGivenUpAfterTheDeadline) {
    // The same deadline also bounds the repeated request on the CPU worker, which took over ten
    // seconds on a starved machine: long enough for that (scaled with the harness), short enough
    // to keep the test quick.
    set_deadlines({ov::test::scaled(60s), ov::test::scaled(180s), ov::test::scaled(25s), 0.0f});
    int gpu_pid = gpu_worker_with_model();
    freeze(gpu_pid);
    auto r = transcribe();
    ASSERT_TRUE(std::holds_alternative<TranscribeResult>(r)) << std::get<std::string>(r);
    EXPECT_FALSE(std::get<TranscribeResult>(r).on_gpu);
    EXPECT_EQ(speech_info(*state_).gpu_failed, "the speech helper did not respond");
    EXPECT_NE(::kill(gpu_pid, 0), 0);
    auto slot = state_->worker.lock();
    EXPECT_FALSE(slot->gpu.has_value());
    EXPECT_FALSE(slot->running_gpu);
}

}  // namespace
}  // namespace ov::speech
