// The running program in a private desktop session: the application process has loaded its
// module from the helpers folder beside the executable, and the keyboard-hook host it started maps
// none of the desktop libraries. Once as built, once installed by scripts/install.sh into a fresh
// home and started through ~/.local/bin/orvanta, as a user starts it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/child_process.h"
#include "common/temp_dir.h"
#include "common/test_helpers.h"

namespace ov::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A child of `parent` whose command line is "<program> --hotkey-host"; -1 while there is none.
pid_t hotkey_host_of(pid_t parent) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = read_file(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        int ppid = -1;
        if (std::sscanf(stat.c_str() + close + 1, " %*c %d", &ppid) != 1 || ppid != parent) continue;
        const std::string cmdline = read_file(entry.path() / "cmdline");
        const auto first = cmdline.find('\0');
        if (first != std::string::npos &&
            cmdline.compare(first + 1, std::string::npos, std::string("--hotkey-host\0", 14)) == 0)
            return std::stoi(name);
    }
    return -1;
}

int thread_count(pid_t pid) {
    std::error_code ec;
    int n = 0;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

class AppModuleDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* d : {"data", "config", "run", "cache", "home"}) fs::create_directories(dir / d);
        fs::permissions(dir / "run", fs::perms::owner_all);
    }
    ChildProcess::Env env() const {
        return {{"HOME", (dir / "home").string()},
                {"XDG_DATA_HOME", (dir / "data").string()},
                {"XDG_CONFIG_HOME", (dir / "config").string()},
                {"XDG_RUNTIME_DIR", (dir / "run").string()},
                {"XDG_CACHE_HOME", (dir / "cache").string()}};
    }

    // Starts `program`, waits for its hook host and checks both processes' mappings: the module
    // `module` in the application, no desktop library in the host.
    void check_running(const fs::path& program, const fs::path& module) {
        ChildProcess app({program.string()}, env(), dir / "orvanta.log", false);
        // The host is looked at once it runs its reader and writer threads: past the dynamic
        // loader, which maps every library the executable needs before main.
        pid_t host = -1;
        ASSERT_TRUE(wait_until(
            [&] {
                host = hotkey_host_of(app.pid());
                return (host > 0 && thread_count(host) >= 3) || !app.running();
            },
            60s));
        ASSERT_GT(host, 0) << "the program ended without starting its hook host:\n" << read_file(dir / "orvanta.log");

        const std::string host_maps = read_file("/proc/" + std::to_string(host) + "/maps");
        const std::string app_maps = read_file("/proc/" + std::to_string(app.pid()) + "/maps");
        ASSERT_TRUE(app.running()) << read_file(dir / "orvanta.log");
        ASSERT_FALSE(host_maps.empty());
        EXPECT_NE(host_maps.find("libX11.so"), std::string::npos) << host_maps;
        EXPECT_NE(host_maps.find("libXi.so"), std::string::npos) << host_maps;
        for (const char* lib :
             {"libgtk-3.so", "libgdk-3.so", "libwebkit2gtk-4.1.so", "libjavascriptcoregtk-4.1.so", "libSDL2",
              "libsecret-1.so", "libcurl.so", "libsqlite3.so", "libsoup-3.0.so", "libglib-2.0.so", "orvanta-app.so"}) {
            SCOPED_TRACE(lib);
            EXPECT_EQ(host_maps.find(lib), std::string::npos);
        }
        EXPECT_NE(app_maps.find(" " + fs::canonical(module).string() + "\n"), std::string::npos) << app_maps;
        EXPECT_NE(app_maps.find("libwebkit2gtk-4.1.so"), std::string::npos);
        EXPECT_EQ(app.stop(), 0) << read_file(dir / "orvanta.log");
    }

    TempDir dir;
};

TEST_F(AppModuleDesktop, TheHookHostOfTheBuiltProgramMapsNoDesktopLibrary) {
    const fs::path bin = fs::path(std::getenv("OV_BUILD_DIR")) / "bin";
    check_running(bin / "orvanta", bin / "helpers" / "orvanta-app.so");
}

TEST_F(AppModuleDesktop, TheInstalledProgramStartsWithItsModule) {
    const fs::path bin = fs::path(std::getenv("OV_BUILD_DIR")) / "bin";
    const fs::path home = dir / "home";
    const std::string install = "HOME='" + home.string() + "' XDG_DATA_HOME='" + (dir / "data").string() + "' '" +
                                std::getenv("OV_SOURCE_DIR") + "/scripts/install.sh' --no-build --bin '" +
                                bin.string() + "' 2>&1; echo status $?";
    const std::string out = output_of(install);
    ASSERT_NE(out.find("status 0"), std::string::npos) << out;
    const fs::path installed = fs::canonical(home / ".local/bin/orvanta").parent_path();
    ASSERT_TRUE(fs::is_regular_file(installed / "helpers" / "orvanta-app.so")) << out;
    check_running(home / ".local/bin/orvanta", installed / "helpers" / "orvanta-app.so");
}

}  // namespace
}  // namespace ov::test
