// The diagnostics summary rows.
#include <gtest/gtest.h>

#include "support/diagnostics.h"
#include "app_config.h"

namespace ov::support {
namespace {

// The order is part of the contract: the checks here go by position, so a row added or moved
// shifts the indexes used in both tests.
TEST(DiagnosticsSummary, HasTheNineRowsInOrder) {
    SummarySources s;
    s.system.os = "Debian GNU/Linux 12 (bookworm) (6.1.0)";
    s.system.mem = 16;
    s.system.gpus = {"A (driver a 1)", "B (driver b 2)"};
    s.speech.using_gpu = true;
    // Only whether a reason is present reaches the summary: "lost" becomes "yes" and the text
    // itself is not shown.
    s.speech.gpu_failed = "lost";
    s.model_id = "base";
    s.settings.language = "de";
    s.settings.cleanup_on = true;
    s.settings.cleanup_provider = "openai";
    const auto rows = summary_rows(s);
    ASSERT_EQ(rows.size(), 9u);
    const std::pair<std::string, std::string> expected[] = {
        {"App version", "Orvanta " + std::string(ov::config::identity().version)},
        {"Linux", "Debian GNU/Linux 12 (bookworm) (6.1.0)"},
        {"Graphics", "A (driver a 1), B (driver b 2)"},
        {"Memory", "16 GB"},
        {"Speech model", "base, on the graphics card"},
        {"Graphics card failed this session", "yes"},
        {"Hotkey", rows[6].second},
        {"Language", "de"},
        {"Cleanup", "openai"},
    };
    // The Hotkey entry of the expected rows is taken from the result itself, so the loop proves
    // nothing about its value; the line after it checks the part that matters.
    for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(rows[i], expected[i]) << i;
    EXPECT_NE(rows[6].second.find(" (toggle)"), std::string::npos) << rows[6].second;
}

// Sources left at their defaults still give every row a readable value, so no row is dropped or
// blank for lack of data.
TEST(DiagnosticsSummary, FallsBackWhereNothingIsKnown) {
    const auto rows = summary_rows({});
    EXPECT_EQ(rows[2].second, "unknown");
    EXPECT_EQ(rows[3].second, "0 GB");
    EXPECT_EQ(rows[4].second, "none, on the processor");
    EXPECT_EQ(rows[5].second, "no");
    EXPECT_EQ(rows[8].second, "off");
    const auto json = diagnostics_json({rows, "logs"});
    // Each row becomes a two-element array of label and value, which keeps the row order in the
    // JSON.
    EXPECT_EQ(json["summary"][8], nlohmann::ordered_json::array({"Cleanup", "off"}));
    EXPECT_EQ(json["logs"], "logs");
}

}  // namespace
}  // namespace ov::support
