// With software Vulkan made visible, the GPU probe keeps the GPU build and requests run there.
#include <gtest/gtest.h>

#include "speech/real_worker_fixture.h"
#include "speech/speech_client.h"
#include "speech/speech_status.h"

namespace ov::speech {
namespace {

// The variable is set before check_gpu, so the probe already runs with the software device
// visible.
TEST(RealGpuWorker, SoftwareVulkanCountsAsAGpu) {
    ::setenv("GGML_VK_VISIBLE_DEVICES", "0", 1);
    ov::test::TempDir dir;
    auto state = ov::test::real_state(dir.path());
    check_gpu(state);
    auto info = speech_info(*state);
    EXPECT_TRUE(info.checked);
    // These are fatal checks because the name is dereferenced below.
    ASSERT_TRUE(info.using_gpu);
    ASSERT_TRUE(info.gpu_name.has_value());
    EXPECT_NE(info.gpu_name->find("llvmpipe"), std::string::npos) << *info.gpu_name;
    EXPECT_EQ(state->worker.lock()->gpu, std::optional<std::size_t>(0));

    // Half a second of silence: only where the request ran matters, not its text.
    std::vector<float> clip(8000, 0.0f);
    auto r = transcribe_clip(*state, clip, ov::test::micro_model(), std::nullopt, "auto", std::nullopt);
    ASSERT_TRUE(std::holds_alternative<TranscribeResult>(r)) << std::get<std::string>(r);
    EXPECT_TRUE(std::get<TranscribeResult>(r).on_gpu);
    // A fallback during the transcription would have recorded its reason here, as the probe passed
    // earlier.
    EXPECT_FALSE(speech_info(*state).gpu_failed.has_value());
    ::unsetenv("GGML_VK_VISIBLE_DEVICES");
}

}  // namespace
}  // namespace ov::speech
