#pragma once
// A system library opened the first time something needs it rather than with the program.
//
// The program's start waits for every library its module names. The libraries behind the network,
// sound and archive areas (with their TLS, codec and compression dependencies, some thirty files)
// are needed only once dictation or a download begins, so those areas reach them through a table
// of function pointers filled from the library on first use.
//
// An area describes its table with an X-macro of the functions it calls:
//
//     #define OV_CURL_FUNCTIONS(X) X(curl_easy_init) X(curl_easy_perform) ...
//     struct CurlApi { OV_CURL_FUNCTIONS(OV_LATE_FUNCTION) };
//
//     const Result<CurlApi>& curl_api() {
//         static const Result<CurlApi> api = ov::load_late_library<CurlApi>(
//             "libcurl.so.4", [](LateSymbols& s, CurlApi& a) { OV_CURL_FUNCTIONS(OV_LATE_RESOLVE) });
//         return api;
//     }
//
// and calls `api->curl_easy_init()`. The members keep the functions' own names and types (taken
// from the library's header), so a call reads as it would against the linked library.

#include <dlfcn.h>

#include <string>

#include "common/result.h"

// One member of a table: the function's own name and exact type.
#define OV_LATE_FUNCTION(name) decltype(&::name) name = nullptr;
// Resolves one member inside load_late_library's callback (whose parameters are `s` and `a`).
#define OV_LATE_RESOLVE(name) s.get(a.name, #name);

namespace ov {

// The error code when a library, or a function in it, is missing.
inline constexpr const char* kLibraryMissing = "library_missing";

// Resolves names in one opened library, remembering the first that is missing.
class LateSymbols {
public:
    explicit LateSymbols(void* handle) : handle_(handle) {}

    template <class F>
    void get(F& fn, const char* name) {
        fn = reinterpret_cast<F>(::dlsym(handle_, name));
        if (!fn && missing_.empty()) missing_ = name;
    }

    const std::string& missing() const { return missing_; }

private:
    void* handle_;
    std::string missing_;
};

// Opens `soname` (never closed) and fills an Api through `resolve`; safe from any thread, though
// callers keep the result in a function-local static so the work happens once.
template <class Api, class Resolve>
Result<Api> load_late_library(const char* soname, Resolve resolve) {
    void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        return Error(kLibraryMissing, why ? std::string(why) : std::string(soname) + " cannot be loaded");
    }
    Api api{};
    LateSymbols symbols(handle);
    resolve(symbols, api);
    if (!symbols.missing().empty()) return Error(kLibraryMissing, std::string(soname) + " has no " + symbols.missing());
    return api;
}

}  // namespace ov
