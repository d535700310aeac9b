// The last guard of the short-lived threads: whatever the body throws is logged under the area and
// handed to the failure report, a report that throws is logged too, and nothing escapes.
#include "applog/contained.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <thread>

namespace ov::applog {
namespace {

TEST(RunContained, LogsAndReportsWhatTheBodyThrowsAndLetsNothingEscape) {
    struct Case {
        const char* name;
        std::function<void()> body;
        bool report_throws;
        std::optional<std::string> reported;  // none: the report does not run
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"returns", [] {}, false, std::nullopt, {}},
        {"std::exception",
         [] { throw std::out_of_range("no such row"); },
         false,
         "no such row",
         {"menu: filling stopped on an unexpected error: no such row"}},
        {"anything else",
         [] { throw 7; },
         false,
         "unknown error",
         {"menu: filling stopped on an unexpected error: unknown error"}},
        {"the report throws too",
         [] { throw std::runtime_error("first"); },
         true,
         "first",
         {"menu: filling stopped on an unexpected error: first",
          "menu: filling: reporting the failure failed too: second"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::string> reported;
        ::testing::internal::CaptureStderr();
        // On a thread of its own, as the program uses it: an escape there would end the test program.
        std::thread([&] {
            run_contained("menu", "filling", c.body, [&](const std::string& error) {
                reported = error;
                if (c.report_throws) throw std::runtime_error("second");
            });
        }).join();
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(reported, c.reported);
        for (const auto& line : c.log) EXPECT_NE(log.find(line), std::string::npos) << line << "\nin:\n" << log;
        if (c.log.empty()) {
            EXPECT_EQ(log, "");
        }
    }
    ::testing::internal::CaptureStderr();
    run_contained("menu", "filling", [] { throw std::runtime_error("no report given"); });
    EXPECT_NE(
        ::testing::internal::GetCapturedStderr().find("menu: filling stopped on an unexpected error: no report given"),
        std::string::npos);
}

}  // namespace
}  // namespace ov::applog
