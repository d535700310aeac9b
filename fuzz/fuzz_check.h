#pragma once
// The one assertion of the fuzz targets: a broken property prints what broke and aborts, so
// libFuzzer keeps the input as a crash (compiled in every build type, unlike assert). The text
// also goes through the sanitizers' report stream, which stays open when a target runs with
// -close_fd_mask=2.

#include <cstdio>
#include <cstdlib>

#include <sanitizer/common_interface_defs.h>

#define OV_FUZZ_CHECK(cond, what)                                                                              \
    do {                                                                                                       \
        if (!(cond)) {                                                                                         \
            char ov_fuzz_text_[512];                                                                           \
            std::snprintf(ov_fuzz_text_, sizeof ov_fuzz_text_, "SUMMARY: fuzz check failed at %s:%d: %s (%s)", \
                          __FILE__, __LINE__, what, #cond);                                                    \
            std::fprintf(stderr, "%s\n", ov_fuzz_text_);                                                       \
            __sanitizer_report_error_summary(ov_fuzz_text_);                                                   \
            std::abort();                                                                                      \
        }                                                                                                      \
    } while (0)
