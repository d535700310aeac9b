#include "net/curl_api.h"

namespace ov::net {

const Result<CurlApi>& curl_api() {
    static const Result<CurlApi> api = [] {
        auto loaded = load_late_library<CurlApi>("libcurl.so.4",
                                                 [](LateSymbols& s, CurlApi& a) { OV_CURL_FUNCTIONS(OV_LATE_RESOLVE) });
        // libcurl's global set-up, once per process, before the first handle.
        if (loaded) loaded->curl_global_init(CURL_GLOBAL_DEFAULT);
        return loaded;
    }();
    return api;
}

}  // namespace ov::net
