// The update feed: any body parses strictly into a release with a known version, an https
// package address and a bounded size, or is refused with "bad_feed".
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "update/feed.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto release = ov::update::parse_feed(body);
    if (!release) {
        OV_FUZZ_CHECK(release.error().code == ov::update::kBadFeed, "a refused feed says bad_feed");
        return 0;
    }
    OV_FUZZ_CHECK(ov::update::parse_version(release->version).has_value(), "the version is x.y.z");
    OV_FUZZ_CHECK(ov::update::is_https_address(release->url), "the package comes over https");
    OV_FUZZ_CHECK(release->size > 0 && release->size <= ov::update::kMaxPackageBytes, "the size is bounded");
    return 0;
}
