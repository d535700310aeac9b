// Provider replies: any body, read as each provider's reply, gives a text or nothing, and the
// reply clean-up answers a text within its bounds or an error code.
#include <cstdint>
#include <string>

#include "cleanup/provider_reply.h"
#include "common/json_nesting.h"
#include "common/unicode.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    static const char* const kProviders[] = {"ollama_local", "ollama_cloud", "openai_compatible",
                                             "openai",       "anthropic",    "google"};
    if (!ov::json_nesting_exceeds(body)) {
        const auto reply = nlohmann::json::parse(body, nullptr, false);
        if (!reply.is_discarded()) {
            for (const char* provider : kProviders) (void)ov::cleanup::extract_reply_text(provider, reply);
        }
    }
    // The same bytes as a model's answer to a short input.
    const std::string input = "short input text";
    const auto cleaned = ov::cleanup::clean_reply(body, input);
    if (cleaned) {
        OV_FUZZ_CHECK(!cleaned.value().empty(), "a cleaned answer is not empty");
        OV_FUZZ_CHECK(ov::is_valid_utf8(cleaned.value()) || !ov::is_valid_utf8(body), "clean-up keeps UTF-8 valid");
    } else {
        OV_FUZZ_CHECK(!cleaned.error().code.empty(), "a refused answer has a code");
    }
    return 0;
}
