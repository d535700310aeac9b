// ov-whisper-gpu on software Vulkan (lavapipe, made visible with GGML_VK_VISIBLE_DEVICES=0, where
// it counts as a GPU): the device list, a load on the GPU with flash attention, a GPU number that
// names no device, and a CPU load in the same build. Slow: lavapipe takes seconds per clip.

#include <gtest/gtest.h>

#include "worker_harness.h"
#include "worker_requests.h"
#include "protocol/messages.h"

using namespace ov::worker_test;

namespace {

const std::string k_ready_lavapipe =
    R"({"build":"vulkan","devices":[{"description":"$str","kind":"gpu","name":"Vulkan0"},)"
    R"({"description":"$str","kind":"cpu","name":"CPU"}],"event":"ready","version":")" +
    std::string(ov::protocol::k_worker_version) + R"("})";

TEST(GpuWorker, LoadsOnTheGpuOnTheCpuAndOnAMissingGpuNumber) {
    const std::string exe = worker_path("OV_WORKER_GPU");
    const Models& m = models();
    const std::string tone = pcm_base64(1.5, 0.5, 1.2);
    const std::string err = run_conversation(
        exe, k_ready_lavapipe,
        {
            {load("1", m.micro_de, R"(,"gpu":true,"gpuIndex":0)"), {loaded("1")}},
            {transcribe("2", tone, R"(,"vad":)" + q(m.vad_loud)), {text("2", "de")}},
            {transcribe("3", ""), {no_speech("3")}},
            // GPU number 4294967303 is 7 after the cut to 32 bits: no such device, the CPU serves.
            {load("4", m.micro_fr, R"(,"gpu":true,"gpuIndex":4294967303)"), {loaded("4")}},
            {transcribe("5", tone), {text("5", "fr")}},
            {load("6", m.micro_de, R"(,"gpu":false)"), {loaded("6")}},
            {transcribe("7", tone, R"(,"language":"en")"), {text("7", "en")}},
            {load("8", m.dir + "/missing.bin", R"(,"gpu":true)"), {error(q("8"), "load_failed", "$str")}},
            {transcribe("9", tone), {text("9", "de")}},
        },
        {{"GGML_VK_VISIBLE_DEVICES", "0"}}, std::chrono::milliseconds(240'000));
    EXPECT_NE(err.find("using Vulkan0 backend"), std::string::npos) << "the first load did not run on the GPU";
}

}  // namespace
