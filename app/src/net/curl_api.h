#pragma once
// libcurl, opened the first time a request is made (common/late_library.h says why).

// A call through a table cannot go through libcurl's type-checking macros, which end in a direct
// call of the linked function.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include "common/late_library.h"
#include "common/result.h"

// clang-format off
#define OV_CURL_FUNCTIONS(X)  \
    X(curl_global_init)       \
    X(curl_easy_init)         \
    X(curl_easy_reset)        \
    X(curl_easy_cleanup)      \
    X(curl_easy_setopt)       \
    X(curl_easy_getinfo)      \
    X(curl_easy_perform)      \
    X(curl_easy_strerror)     \
    X(curl_slist_append)      \
    X(curl_slist_free_all)
// clang-format on

namespace ov::net {

struct CurlApi {
    OV_CURL_FUNCTIONS(OV_LATE_FUNCTION)
};

// The library's functions, with curl_global_init already done; an error when it cannot be loaded.
const Result<CurlApi>& curl_api();

}  // namespace ov::net
