// The GPU probe, the speech status record and the model preload.
#include <gtest/gtest.h>

#include "models/catalogue.h"
#include "speech/speech_client.h"
#include "speech/speech_fixture.h"
#include "speech/speech_status.h"
#include "state/settings.h"

namespace ov::speech {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ov::test::EventRecorder;
using ov::test::install_fake;
using ov::test::LogCapture;
using ov::test::requests_of;
using ov::test::TempDir;
namespace fs = std::filesystem;

// Builds one device object as JSON text, without the surrounding brackets, so that a case can join
// several with commas into a list. The name is the same for each device, so a choice between them
// can rest only on kind, description and order.
std::string dev(const char* kind, const char* description) {
    return json{{"description", description}, {"kind", kind}, {"name", "n"}}.dump();
}

// One device list sent by the fake worker, with the choice and the names the probe must draw from
// it.
struct ProbeCase {
    const char* name;
    std::string devices;
    // Position of the chosen device, counted without "cpu" entries but with integrated ones: a cpu
    // followed by a gpu gives 0, an igpu followed by a gpu gives 1. No value means that the CPU is
    // used.
    std::optional<std::size_t> gpu;
    // Expected with outer spaces removed, so " Big GPU " becomes "Big GPU". A chosen device
    // without a description gives an empty string, not a missing name.
    std::optional<std::string> gpu_name;
    // Reported whether or not a discrete GPU was chosen as well.
    std::optional<std::string> integrated_name;
};

class GpuProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(GpuProbe, ChoosesTheFirstDiscreteGpu) {
    TempDir dir;
    auto state = ov::test::make_state(dir.path());
    // With no devices the handshake is just "ready " and a line end, which still counts as a
    // completed check.
    install_fake(state->helpers_dir, kGpuWorkerName, "ready " + GetParam().devices + "\n");
    EventRecorder events;
    check_gpu(state);

    auto info = speech_info(*state);
    EXPECT_TRUE(info.checked);
    EXPECT_EQ(info.using_gpu, GetParam().gpu.has_value());
    EXPECT_EQ(info.gpu_name, GetParam().gpu_name);
    EXPECT_EQ(info.integrated_name, GetParam().integrated_name);
    // Finding no discrete GPU is an ordinary result and must not be reported as a failure.
    EXPECT_FALSE(info.gpu_failed.has_value());
    auto slot = state->worker.lock();
    // Compares the optionals themselves, because index 0 is a valid choice and must stay distinct
    // from no choice.
    EXPECT_EQ(slot->gpu, GetParam().gpu);
    // A kept GPU process becomes the worker, with nothing loaded; otherwise it is stopped.
    EXPECT_EQ(slot->worker != nullptr, GetParam().gpu.has_value());
    EXPECT_FALSE(slot->loaded_model.has_value());
    // The exact list fixes both order and number: one status event, then one models event, even
    // when no GPU was found.
    EXPECT_EQ(events.names(), (std::vector<std::string>{"speech-status", "models-changed"}));
}

// The first of two discrete GPUs wins, and kinds match by exact case, so "GPU" is not taken for
// "gpu". Each case name becomes part of a test name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Devices, GpuProbe,
    ::testing::Values(
        ProbeCase{"cpu_gpu", "[" + dev("cpu", "cpu") + "," + dev("gpu", " Big GPU ") + "]", 0, "Big GPU", std::nullopt},
        ProbeCase{"igpu_gpu", "[" + dev("igpu", " Little ") + "," + dev("gpu", "Big") + "]", 1, "Big", "Little"},
        ProbeCase{"gpu_gpu", "[" + dev("gpu", "First") + "," + dev("gpu", "Second") + "]", 0, "First", std::nullopt},
        ProbeCase{"igpu_cpu", "[" + dev("igpu", "Little") + "," + dev("cpu", "cpu") + "]", std::nullopt, std::nullopt,
                  "Little"},
        ProbeCase{"kinds_exact", "[" + dev("GPU", "x") + "," + dev("other", "y") + "]", std::nullopt, std::nullopt,
                  std::nullopt},
        ProbeCase{"no_description", "[{\"kind\":\"gpu\"}]", 0, "", std::nullopt},
        ProbeCase{"no_devices", "", std::nullopt, std::nullopt, std::nullopt}),
    [](const auto& p) { return std::string(p.param.name); });

// No helper is installed, so the start itself fails. The probe must still count as done, log its
// reason once and send both events.
TEST(GpuProbeFailure, MissingGpuBuildLeavesTheCpu) {
    TempDir dir;
    auto state = ov::test::make_state(dir.path());
    LogCapture log;
    EventRecorder events;
    check_gpu(state);
    EXPECT_EQ(log.count("speech: GPU check: could not start the speech helper: GPU helper missing"), 1) << log.text();
    auto info = speech_info(*state);
    EXPECT_TRUE(info.checked);
    EXPECT_FALSE(info.using_gpu);
    EXPECT_FALSE(info.gpu_name || info.integrated_name);
    EXPECT_EQ(events.names(), (std::vector<std::string>{"speech-status", "models-changed"}));
}

// Here the program exists but ends before its handshake, which must give a different reason from a
// missing program.
TEST(GpuProbeFailure, AFailedStartIsLoggedAndTheCpuUsed) {
    TempDir dir;
    auto state = ov::test::make_state(dir.path());
    install_fake(state->helpers_dir, kGpuWorkerName, "exit 1\n");
    LogCapture log;
    check_gpu(state);
    EXPECT_EQ(log.count("speech: GPU check: could not start the speech helper: exited during start"), 1);
    EXPECT_TRUE(speech_info(*state).checked);
    EXPECT_FALSE(state->worker.lock()->gpu.has_value());
}

TEST(GpuProbeRepeat, ASecondRunStartsNoProcessButStillEmits) {
    TempDir dir;
    auto state = ov::test::make_state(dir.path());
    install_fake(state->helpers_dir, kGpuWorkerName, "ready [" + dev("gpu", "G") + "]\n");
    check_gpu(state);
    // The lock guard is a temporary that ends with this statement, so it is not held during the
    // second check.
    auto first = state->worker.lock()->worker;
    fs::remove(state->helpers_dir / kGpuWorkerName);  // a second start would now fail
    // Created after the first run, so the expected pair of events belongs to the second run alone.
    EventRecorder events;
    check_gpu(state);
    EXPECT_EQ(state->worker.lock()->worker, first);
    EXPECT_TRUE(speech_info(*state).using_gpu);
    EXPECT_EQ(events.names(), (std::vector<std::string>{"speech-status", "models-changed"}));
}

// Comparing the dumped text, not parsed values, fixes the key order and shows that empty fields
// are written as null, not left out.
TEST(SpeechInfoJson, KeysInDeclaredOrderWithNulls) {
    SpeechInfo info;
    EXPECT_EQ(speech_info_json(info).dump(),
              "{\"checked\":false,\"gpuName\":null,\"integratedName\":null,\"usingGpu\":false,\"gpuFailed\":null}");
    info = {true, "G", "I", true, "why"};
    EXPECT_EQ(speech_info_json(info).dump(),
              "{\"checked\":true,\"gpuName\":\"G\",\"integratedName\":\"I\",\"usingGpu\":true,\"gpuFailed\":\"why\"}");
}

void make_sized(const fs::path& p, std::uint64_t size) {
    fs::create_directories(p.parent_path());
    { std::ofstream f(p); }
    // The stream above is already closed, so no later write can change the size. The added bytes
    // read as zeros.
    fs::resize_file(p, size);
}

TEST(Preload, LoadsTheCurrentModelAndEmits) {
    TempDir dir;
    auto state = ov::test::make_state(dir.path());
    install_fake(state->helpers_dir, kCpuWorkerName, "ready\n");
    make_sized(state->models_dir / "ggml-base.bin", 147951465);
    EventRecorder events;
    preload_model(*state);
    EXPECT_EQ(events.names(), std::vector<std::string>{"speech-status"});
    // One request in the fake's record shows that the model was loaded once; the check on the size
    // also guards the index below.
    auto reqs = requests_of(state->helpers_dir, kCpuWorkerName);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0]["model"], (state->models_dir / "ggml-base.bin").string());
    EXPECT_EQ(state->worker.lock()->loaded_model, state->models_dir / "ggml-base.bin");
}

// The helper could start here, so a null worker shows that a missing model stops the preload
// before any process is launched.
TEST(Preload, WithoutAModelDoesNothing) {
    TempDir dir;
    auto state = ov::test::make_state(dir.path());
    install_fake(state->helpers_dir, kCpuWorkerName, "ready\n");
    EventRecorder events;
    preload_model(*state);
    EXPECT_TRUE(events.names().empty());
    EXPECT_EQ(state->worker.lock()->worker, nullptr);
}

TEST(Preload, AFailedLoadIsOneLogLine) {
    TempDir dir;
    auto state = ov::test::make_state(dir.path());
    // The fake completes its handshake and then answers the load with a code and a text, which the
    // log line joins as "load_failed: broken".
    install_fake(state->helpers_dir, kCpuWorkerName, "ready\nload error load_failed broken\n");
    make_sized(state->models_dir / "ggml-base.bin", 147951465);
    LogCapture log;
    preload_model(*state);
    EXPECT_EQ(log.count("speech: preload: failed: load_failed: broken"), 1) << log.text();
}

}  // namespace
}  // namespace ov::speech
