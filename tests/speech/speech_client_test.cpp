// Requests to the worker, the GPU-to-CPU fallback and clip conversion, against fake workers.
#include <gtest/gtest.h>

#include <csignal>

#include "common/time_scale.h"
#include "speech/speech_client.h"
#include "speech/speech_fixture.h"
#include "speech/speech_status.h"

namespace ov::speech {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ov::test::install_fake;
using ov::test::LogCapture;
using ov::test::requests_of;
using ov::test::TempDir;
namespace fs = std::filesystem;

// The script has no load action, so the fake answers a load with its default "ok {}". The single
// transcribe action is never popped from its queue and therefore answers every transcription.
constexpr const char* kCpuOk = "ready\ntranscribe ok {\"language\":\"en\",\"ms\":5,\"text\":\"hello\"}\n";

// Gives each test its own folder tree and AppState. A test installs its fakes first, may call
// use_gpu(), and then sends requests; a worker reads its script only once, when it starts.
class SpeechClient : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = deadlines();
        // Short limits let the tests with a hanging worker finish quickly. They are set through a
        // free function and not through state_, so they would outlast the test if TearDown did not
        // put the saved ones back.
        set_deadlines({ov::test::scaled(10s), ov::test::scaled(2s), ov::test::scaled(1s), 0.0f});
        state_ = ov::test::make_state(dir_.path());
        // No file is created at this path: the fake acknowledges a load without opening the model.
        model_ = dir_.path() / "models" / "ggml-base.bin";
    }
    void TearDown() override { set_deadlines(saved_); }

    fs::path helpers() const { return state_->helpers_dir; }
    // Puts the state where a successful probe would leave it, without running one. Call it before
    // the first request, since the slot's index decides which build is started.
    void use_gpu() {
        state_->worker.lock()->gpu = 0;
        state_->speech.lock()->using_gpu = true;
    }

    // With the default of 0 samples the request carries an empty audio string, which is enough for
    // tests that look only at replies and fallback.
    std::variant<TranscribeResult, std::string> transcribe(std::size_t samples = 0) {
        std::vector<float> clip(samples, 0.25f);
        return transcribe_clip(*state_, clip, model_, std::nullopt, "auto", std::nullopt);
    }
    // An error is reported as a non-fatal failure and replaced by an empty result, so the calling
    // test goes on to its remaining checks instead of throwing from std::get.
    static TranscribeResult ok(const std::variant<TranscribeResult, std::string>& r) {
        if (auto* e = std::get_if<std::string>(&r)) ADD_FAILURE() << *e;
        return std::holds_alternative<TranscribeResult>(r) ? std::get<TranscribeResult>(r) : TranscribeResult{};
    }
    // The placeholder makes an unexpected success show up as a readable mismatch in EXPECT_EQ.
    static std::string err(const std::variant<TranscribeResult, std::string>& r) {
        return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "(succeeded)";
    }

    // Members are destroyed in reverse order, so the fixture lets go of state_, whose database
    // lies in this folder, before dir_ goes.
    TempDir dir_;
    Deadlines saved_;
    std::shared_ptr<state::AppState> state_;
    fs::path model_;
};

// Two transcriptions must produce three requests: one load with id "1", then "2" and "3". A second
// load would mean that the model is not being kept between requests.
TEST_F(SpeechClient, OneLoadThenRequestsShareTheCounter) {
    install_fake(helpers(), kCpuWorkerName, kCpuOk);
    auto r1 = ok(transcribe());
    auto r2 = ok(transcribe(16000));
    EXPECT_EQ(r1.text, "hello");
    EXPECT_EQ(r1.language, "en");
    EXPECT_EQ(r1.ms, 5u);
    EXPECT_FALSE(r1.on_gpu);
    EXPECT_EQ(r2.text, "hello");

    auto reqs = requests_of(helpers(), kCpuWorkerName);
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0],
              json({{"cmd", "load"}, {"gpu", false}, {"gpuIndex", 0}, {"id", "1"}, {"model", model_.string()}}));
    // A missing prompt or VAD model is sent as an explicit null, not left out; the comparison
    // covers the whole object, so an extra or absent key fails too.
    EXPECT_EQ(reqs[1], json({{"audio", ""},
                             {"cmd", "transcribe"},
                             {"id", "2"},
                             {"language", "auto"},
                             {"prompt", nullptr},
                             {"vad", nullptr}}));
    EXPECT_EQ(reqs[2]["id"], "3");
    // 16000 samples are 32000 bytes; Base64 turns each started group of 3 bytes into 4 characters,
    // so 10667 groups give 42668.
    EXPECT_EQ(reqs[2]["audio"].get<std::string>().size(), 42668u);  // one second of PCM in Base64
}

TEST_F(SpeechClient, PromptAndVadGoIntoTheRequest) {
    install_fake(helpers(), kCpuWorkerName, kCpuOk);
    std::vector<float> clip{1.0f};
    ok(transcribe_clip(*state_, clip, model_, fs::path("/m/vad.bin"), "de", std::string("Orvanta, Kelbrook")));
    auto reqs = requests_of(helpers(), kCpuWorkerName);
    ASSERT_EQ(reqs.size(), 2u);
    // 1.0 becomes 32767, which is 0x7FFF. Stored low byte first it is FF 7F, and those two bytes
    // encode to "/38=".
    EXPECT_EQ(reqs[1]["audio"], "/38=");
    EXPECT_EQ(reqs[1]["language"], "de");
    EXPECT_EQ(reqs[1]["prompt"], "Orvanta, Kelbrook");
    EXPECT_EQ(reqs[1]["vad"], "/m/vad.bin");
}

// A fraction, a negative number, a string or a missing field gives 0 without failing the request.
// Even a result that is an array counts as a success with empty text.
TEST_F(SpeechClient, MsIsTakenOnlyAsANonNegativeInteger) {
    struct Case {
        const char* result;
        std::uint64_t ms;
    };
    for (Case c : {Case{"{\"ms\":12.5}", 0}, Case{"{}", 0}, Case{"{\"ms\":-3}", 0}, Case{"{\"ms\":\"7\"}", 0},
                   Case{"{\"ms\":7}", 7}, Case{"[]", 0}}) {
        // A running fake has already read its script, so the old process has to go before the next
        // case's script can take effect.
        drop_worker_process(state_->worker.lock()->worker);
        install_fake(helpers(), kCpuWorkerName, std::string("ready\ntranscribe ok ") + c.result + "\n");
        auto r = ok(transcribe());
        EXPECT_EQ(r.ms, c.ms) << c.result;
        EXPECT_EQ(r.text, "") << c.result;
    }
}

// Unlike an error reply to a transcription, an error reply to a load does cause the switch. The
// reason is built from the reply's code and detail, joined by a colon.
TEST_F(SpeechClient, GpuLoadFailureSwitchesToTheCpuForTheRestOfTheRun) {
    LogCapture log;
    install_fake(helpers(), kGpuWorkerName, "ready\nload error load_failed out of memory\n");
    install_fake(helpers(), kCpuWorkerName, kCpuOk);
    use_gpu();
    auto r = ok(transcribe());
    EXPECT_FALSE(r.on_gpu);
    EXPECT_EQ(log.count("speech: switching to the CPU: load_failed: out of memory"), 1) << log.text();
    auto info = speech_info(*state_);
    EXPECT_FALSE(info.using_gpu);
    EXPECT_EQ(info.gpu_failed, "load_failed: out of memory");

    ok(transcribe());
    // The GPU build saw just the failed load. The CPU build got one load and both transcriptions,
    // so the second call did not try the GPU again.
    EXPECT_EQ(requests_of(helpers(), kGpuWorkerName).size(), 1u);
    EXPECT_EQ(requests_of(helpers(), kCpuWorkerName).size(), 3u);
    EXPECT_FALSE(state_->worker.lock()->gpu.has_value());
}

TEST_F(SpeechClient, GpuLoadCarriesTheGpuIndex) {
    install_fake(helpers(), kGpuWorkerName, "ready\ntranscribe ok {\"text\":\"g\"}\n");
    // Only the slot's index is set, not using_gpu, and the request still runs on the GPU build.
    // With no CPU fake installed, a fallback could not succeed unnoticed.
    state_->worker.lock()->gpu = 1;
    auto r = ok(transcribe());
    EXPECT_TRUE(r.on_gpu);
    auto reqs = requests_of(helpers(), kGpuWorkerName);
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs[0]["gpu"], true);
    EXPECT_EQ(reqs[0]["gpuIndex"], 1);
}

// The reason is expected word for word both in the log line and in gpu_failed.
struct GpuFailure {
    const char* name;
    const char* gpu_script;
    const char* reason;
};

class GpuProcessFailure : public SpeechClient, public ::testing::WithParamInterface<GpuFailure> {};

// The caller must see an ordinary success: the failure shows only in the log, in speech_info and
// in on_gpu.
TEST_P(GpuProcessFailure, RepeatsTheRequestOnTheCpu) {
    LogCapture log;
    install_fake(helpers(), kGpuWorkerName, GetParam().gpu_script);
    install_fake(helpers(), kCpuWorkerName, kCpuOk);
    use_gpu();
    auto r = ok(transcribe());
    EXPECT_FALSE(r.on_gpu);
    EXPECT_EQ(r.text, "hello");
    EXPECT_EQ(log.count(std::string("speech: switching to the CPU: ") + GetParam().reason), 1) << log.text();
    EXPECT_EQ(speech_info(*state_).gpu_failed, GetParam().reason);
    auto cpu = requests_of(helpers(), kCpuWorkerName);
    ASSERT_EQ(cpu.size(), 2u);  // a fresh worker: load "1", the repeated request "2"
    EXPECT_EQ(cpu[1]["id"], "2");
    EXPECT_EQ(cpu[1]["cmd"], "transcribe");
}

// A reply with a foreign id does not count as an answer, so "wrong_id" runs into the deadline and
// ends with the same reason as "hangs". The names become part of the test names, so they must be
// unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, GpuProcessFailure,
    ::testing::Values(GpuFailure{"hangs", "ready\ntranscribe hang\n", "the speech helper did not respond"},
                      GpuFailure{"dies", "ready\ntranscribe die\n", "the speech helper stopped unexpectedly"},
                      GpuFailure{"wrong_id", "ready\ntranscribe wrongid\n", "the speech helper did not respond"},
                      GpuFailure{"no_start", "exit 1\n", "could not start the speech helper: exited during start"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(SpeechClient, AFrozenWorkerCannotBlockARequestLargerThanItsPipe) {
    install_fake(helpers(), kGpuWorkerName, "ready\n");
    install_fake(helpers(), kCpuWorkerName, kCpuOk);
    use_gpu();
    {
        // The model is loaded before the stop, so the transcription is what meets the frozen
        // process, not the load. The block ends the slot's lock before transcribe() needs the
        // slot.
        auto slot = state_->worker.lock();
        ASSERT_EQ(ensure_worker(*state_, *slot, model_), "");
        ::kill(slot->worker->child->pid(), SIGSTOP);
    }
    auto r = ok(transcribe(16000 * 3));  // 128 KB of Base64: more than a pipe holds
    EXPECT_FALSE(r.on_gpu);
    EXPECT_EQ(speech_info(*state_).gpu_failed, "the speech helper did not respond");
}

// An error reply proves that the process still works, so the error goes to the caller and the GPU
// worker stays in the slot.
TEST_F(SpeechClient, GpuErrorReplyToATranscriptionDoesNotSwitch) {
    install_fake(helpers(), kGpuWorkerName, "ready\ntranscribe error transcribe_failed decoder fault\n");
    install_fake(helpers(), kCpuWorkerName, kCpuOk);
    use_gpu();
    EXPECT_EQ(err(transcribe()), "failed: transcribe_failed: decoder fault");
    auto slot = state_->worker.lock();
    EXPECT_TRUE(slot->gpu.has_value());
    EXPECT_TRUE(slot->worker && slot->running_gpu);
    // The fake creates its request file once its start script is done, even before any input, so a
    // missing file shows that no CPU worker got that far.
    EXPECT_FALSE(fs::exists(helpers() / (std::string(kCpuWorkerName) + ".requests")));
}

struct CpuFailure {
    const char* name;
    const char* script;
    const char* error;
    // True where the worker answered, even with an error; false where it died, stayed silent or
    // never became ready.
    bool worker_kept;
};

class CpuFailures : public SpeechClient, public ::testing::WithParamInterface<CpuFailure> {};

TEST_P(CpuFailures, FailWithTheTextAndReleaseOnlyBrokenProcesses) {
    install_fake(helpers(), kCpuWorkerName, GetParam().script);
    EXPECT_EQ(err(transcribe()), GetParam().error);
    EXPECT_EQ(state_->worker.lock()->worker != nullptr, GetParam().worker_kept);
}

// In "error_without_code" the second "failed" stands in for the absent code, and the absent detail
// leaves nothing after the last colon.
INSTANTIATE_TEST_SUITE_P(
    Cases, CpuFailures,
    ::testing::Values(
        CpuFailure{"transcribe_error", "ready\ntranscribe error transcribe_failed x\n", "failed: transcribe_failed: x",
                   true},
        CpuFailure{"error_without_code", "ready\ntranscribe nocode\n", "failed: failed: ", true},
        CpuFailure{"load_error", "ready\nload error load_failed no such file\n", "failed: load_failed: no such file",
                   true},
        CpuFailure{"dies", "ready\ntranscribe die\n", "failed: the speech helper stopped unexpectedly", false},
        CpuFailure{"hangs_on_load", "ready\nload hang\n", "failed: the speech helper did not respond", false},
        CpuFailure{"no_ready", "raw [1]\n", "failed: could not start the speech helper: unexpected first message: [1]",
                   false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(SpeechClient, MissingCpuBuildIsAStartFailure) {
    EXPECT_EQ(err(transcribe()), "failed: could not start the speech helper: " + (helpers() / kCpuWorkerName).string() +
                                     ": No such file or directory");
}

// The fake first sends a result with id "999" and then the one with the right id. The client has
// to skip the first and keep reading within the same request.
TEST_F(SpeechClient, AStaleReplyIsNeverTakenForTheCurrentRequest) {
    install_fake(helpers(), kCpuWorkerName, "ready\ntranscribe wrongid-then-ok {\"text\":\"fresh\"}\n");
    EXPECT_EQ(ok(transcribe()).text, "fresh");
}

TEST_F(SpeechClient, AWorkerThatEndedWhileIdleIsStartedAgain) {
    install_fake(helpers(), kCpuWorkerName, kCpuOk);
    ok(transcribe());
    int pid = state_->worker.lock()->worker->child->pid();
    ::kill(pid, SIGKILL);
    // A zero wait only asks whether the process has ended. Each poll takes and releases the slot's
    // lock, and the next request is sent only once the exit is visible.
    ASSERT_TRUE(ov::test::eventually([&] { return state_->worker.lock()->worker->child->wait_for(0ms).has_value(); }));
    EXPECT_EQ(ok(transcribe()).text, "hello");
    auto reqs = requests_of(helpers(), kCpuWorkerName);
    // The fake appends to its request file, so both processes are in it: load and transcribe from
    // the first, then the same pair from the second.
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_EQ(reqs[2]["cmd"], "load");  // the new process loads the model again
    EXPECT_EQ(reqs[2]["id"], "1");
}

// Samples are clamped to -1..1, multiplied by 32767 and cut toward zero: 0.5 gives 16383.5 and so
// 16383, and -0.00002 gives 0. The lowest value is therefore -32767, not -32768.
TEST(ClipConversion, ClampsScalesAndTruncates) {
    struct Case {
        float in;
        std::int16_t out;
    };
    for (Case c : {Case{-1.0f, -32767}, Case{1.5f, 32767}, Case{0.99999f, 32766}, Case{-2.0f, -32767}, Case{0.0f, 0},
                   Case{-0.00002f, 0}, Case{0.5f, 16383}}) {
        std::string pcm = samples_to_pcm16(std::span<const float>(&c.in, 1));
        ASSERT_EQ(pcm.size(), 2u);
        // The low byte comes first. The casts to unsigned keep a negative char from spreading its
        // sign bits over the high byte.
        auto v =
            static_cast<std::int16_t>(static_cast<std::uint8_t>(pcm[0]) | (static_cast<std::uint8_t>(pcm[1]) << 8));
        EXPECT_EQ(v, c.out) << c.in;
    }
}

// The limit is 60 s plus 4 s per 16000 samples: 2400000 samples are 150 s of audio, giving 60 +
// 600 = 660. A plain TEST is used, so the fixture's short limits do not apply.
TEST(ClipConversion, DeadlineGrowsFourSecondsPerSecondOfAudio) {
    EXPECT_EQ(transcribe_deadline(0), 60s);
    EXPECT_EQ(transcribe_deadline(16000), 64s);
    EXPECT_EQ(transcribe_deadline(2400000), 660s);
    EXPECT_EQ(transcribe_deadline(8000), 62s);
}

}  // namespace
}  // namespace ov::speech
