// One version for the whole program: app/config/app.json's. The built-in configuration, the
// build's own version (which the workers get), the start line, the model download's user agent
// and the worker's ready line all say it, and no source file writes a version of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "app_config.h"
#include "common/temp_dir.h"
#include "models/download.h"
#include "protocol/messages.h"
#include "state/store.h"

namespace ov {
namespace {

std::string source_dir() {
    const char* d = std::getenv("OV_SOURCE_DIR");
    return d ? d : "";
}

std::string configured_version() {
    auto text = test::read_file(source_dir() + "/app/config/app.json");
    return nlohmann::json::parse(text)["identity"]["version"].get<std::string>();
}

TEST(ProgramVersion, EveryPlaceSaysTheConfiguredVersion) {
    if (source_dir().empty()) GTEST_SKIP() << "OV_SOURCE_DIR is not set";
    const std::string v = configured_version();
    EXPECT_EQ(config::identity().version, v) << "the built-in configuration";
    EXPECT_EQ(std::string(OV_APP_VERSION), v) << "the build's version, given to the workers";
    EXPECT_EQ(std::string(OV_PROJECT_VERSION), v) << "the project's version";
    EXPECT_EQ(state::start_line(false), "Orvanta " + v + " started");
    EXPECT_EQ(state::start_line(true).rfind("Orvanta " + v + " started ", 0), 0u);
    EXPECT_EQ(models::user_agent(), "Orvanta/" + v);
    EXPECT_EQ(protocol::ready_line("cpu", {})["version"], v) << "the worker's ready line";
}

// A version written into the code stays behind when the configuration moves on (an updated
// program would still call itself the old version).
TEST(ProgramVersion, NoSourceFileWritesTheVersionItself) {
    if (source_dir().empty()) GTEST_SKIP() << "OV_SOURCE_DIR is not set";
    const std::string v = configured_version();
    const std::string dotted = std::regex_replace(v, std::regex(R"(\.)"), R"(\.)");
    // The version inside a string literal, on a line that is not a comment.
    const std::regex literal("\"[^\"]*\\b" + dotted + "\\b[^\"]*\"");
    std::string found;
    for (const char* area : {"app/src", "worker/src"}) {
        for (const auto& e : std::filesystem::recursive_directory_iterator(source_dir() + "/" + area)) {
            const auto ext = e.path().extension();
            if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".c")) continue;
            std::istringstream in(test::read_file(e.path()));
            int number = 0;
            for (std::string line; std::getline(in, line);) {
                ++number;
                const auto code = line.find_first_not_of(" \t");
                if (code == std::string::npos || line.compare(code, 2, "//") == 0) continue;
                if (std::regex_search(line, literal))
                    found += std::filesystem::relative(e.path(), source_dir()).string() + ":" + std::to_string(number) +
                             ": " + line + "\n";
            }
        }
    }
    EXPECT_EQ(found, "") << "take the version from config::identity() (or OV_APP_VERSION in the workers)";
}

}  // namespace
}  // namespace ov
