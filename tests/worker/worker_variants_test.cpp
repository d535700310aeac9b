// Which CPU backend module ov-whisper-cpu loads: the best variant this processor runs, taken from
// the worker's own folder whatever the current folder and the environment say; a copy of the
// helpers folder works where it is put, and a copy without CPU modules fails loads with a
// message. Also the worker on an emulated processor without AVX (qemu-x86_64 -cpu Nehalem).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "worker_harness.h"
#include "worker_requests.h"
#include "protocol/messages.h"

using namespace ov::worker_test;
namespace fs = std::filesystem;

namespace {

const std::string k_ready =
    R"({"build":"cpu","devices":[{"description":"$str","kind":"cpu","name":"CPU"}],"event":"ready","version":")" +
    std::string(ov::protocol::k_worker_version) + R"("})";
const std::string k_loaded_from = "loaded CPU backend from ";

// The processor features each CPU variant of the build needs, as /proc/cpuinfo names them.
const std::map<std::string, std::set<std::string>>& variant_features() {
    static const std::map<std::string, std::set<std::string>> table = [] {
        const std::set<std::string> haswell = {"sse4_2", "avx", "f16c", "fma", "avx2", "bmi2"};
        std::set<std::string> skylakex = haswell;
        skylakex.insert({"avx512f", "avx512cd", "avx512vl", "avx512dq", "avx512bw"});
        const auto with = [](std::set<std::string> base, std::initializer_list<std::string> more) {
            base.insert(more);
            return base;
        };
        return std::map<std::string, std::set<std::string>>{
            {"x64", {}},
            {"sse42", {"sse4_2"}},
            {"sandybridge", {"sse4_2", "avx"}},
            {"ivybridge", {"sse4_2", "avx", "f16c"}},
            {"piledriver", {"sse4_2", "avx", "f16c", "fma"}},
            {"haswell", haswell},
            {"alderlake", with(haswell, {"avx_vnni"})},
            {"skylakex", skylakex},
            {"cannonlake", with(skylakex, {"avx512vbmi"})},
            {"cascadelake", with(skylakex, {"avx512_vnni"})},
            {"icelake", with(skylakex, {"avx512vbmi", "avx512_vnni"})},
            {"cooperlake", with(skylakex, {"avx512_vnni", "avx512_bf16"})},
            {"zen4", with(skylakex, {"avx512vbmi", "avx512_vnni", "avx512_bf16"})},
        };
    }();
    return table;
}

std::set<std::string> cpu_flags() {
    std::ifstream in("/proc/cpuinfo");
    std::set<std::string> flags;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("flags", 0) != 0) continue;
        std::istringstream words(line.substr(line.find(':') + 1));
        for (std::string w; words >> w;) flags.insert(w);
        break;
    }
    return flags;
}

bool runs_on(const std::set<std::string>& needs, const std::set<std::string>& flags) {
    return std::includes(flags.begin(), flags.end(), needs.begin(), needs.end());
}

// The variant named by the library's "loaded CPU backend from <dir>/libggml-cpu-<variant>.so"
// line, when it names `dir`; empty otherwise.
std::string loaded_variant(const std::string& err, const fs::path& dir) {
    const std::string prefix = k_loaded_from + (dir / "libggml-cpu-").string();
    const auto at = err.find(prefix);
    if (at == std::string::npos) return "";
    const auto from = at + prefix.size();
    const auto end = err.find(".so", from);
    return end == std::string::npos ? "" : err.substr(from, end - from);
}

fs::path helpers_dir() { return fs::canonical(worker_path("OV_WORKER_CPU")).parent_path(); }

// A load of the German micro model and a transcription with it.
std::vector<Step> load_and_transcribe() {
    const std::string tone = pcm_base64(1.5, 0.5, 1.2);
    return {{load("1", models().micro_de), {loaded("1")}}, {transcribe("2", tone), {text("2", "de")}}};
}

TEST(WorkerVariants, LoadsTheBestVariantForThisProcessorFromItsOwnFolder) {
    // Decoys where a careless loader looks: the current folder and GGML_BACKEND_PATH. Neither is
    // a library, so opening one would be logged.
    ov::test::TempDir cwd;
    for (const char* name : {"libggml-cpu-x64.so", "libggml-cpu-zen4.so", "libggml-vulkan.so"}) {
        std::ofstream(cwd / name) << "not a library\n";
    }
    const std::string err =
        run_conversation(worker_path("OV_WORKER_CPU"), k_ready, load_and_transcribe(),
                         {{"GGML_BACKEND_PATH", (cwd / "libggml-cpu-zen4.so").string()}}, 120s, {{}, cwd.path()});

    const std::string variant = loaded_variant(err, helpers_dir());
    ASSERT_FALSE(variant.empty()) << "no CPU module loaded from " << helpers_dir() << ":\n" << err;
    ASSERT_TRUE(variant_features().count(variant)) << "unknown variant " << variant;
    const auto flags = cpu_flags();
    EXPECT_TRUE(runs_on(variant_features().at(variant), flags)) << variant << " needs features this processor lacks";
    for (const auto& [name, needs] : variant_features()) {
        const auto& mine = variant_features().at(variant);
        const bool more = needs.size() > mine.size() && runs_on(mine, needs);
        EXPECT_FALSE(more && runs_on(needs, flags)) << name << " runs here and does more than " << variant;
    }
    EXPECT_EQ(err.find(cwd.path().string()), std::string::npos) << "a decoy was looked at:\n" << err;
    EXPECT_EQ(count_of(err, "ov-whisper:"), 0u) << err;
}

// The helpers folder copied elsewhere, whole or in part: the copy's own modules are used.
TEST(WorkerVariants, ACopiedHelpersFolderUsesItsOwnModules) {
    struct Case {
        const char* name;
        std::vector<std::string> cpu_modules;  // which libggml-cpu-<variant>.so to copy
        bool loads;
    };
    std::vector<std::string> all;
    for (const auto& [v, needs] : variant_features()) all.push_back(v);
    const std::vector<Case> cases = {
        {"the whole folder", all, true},
        {"only the baseline module", {"x64"}, true},
        {"no CPU module", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ov::test::TempDir dir;
        const fs::path copy = dir / "helpers";
        fs::create_directories(copy);
        for (const char* f : {"ov-whisper-cpu", "libwhisper.so.1", "libggml.so.0", "libggml-base.so.0"}) {
            fs::copy_file(helpers_dir() / f, copy / f);
        }
        for (const auto& v : c.cpu_modules) {
            const std::string f = "libggml-cpu-" + v + ".so";
            fs::copy_file(helpers_dir() / f, copy / f);
        }
        const std::string exe = (copy / "ov-whisper-cpu").string();
        if (c.loads) {
            const std::string err = run_conversation(exe, k_ready, load_and_transcribe());
            const std::string variant = loaded_variant(err, copy);
            EXPECT_FALSE(variant.empty()) << "no CPU module loaded from the copy:\n" << err;
            if (c.cpu_modules.size() == 1) {
                EXPECT_EQ(variant, c.cpu_modules[0]);
            }
            const bool warned = err.find("ov-whisper: CPU modules missing in " + copy.string()) != std::string::npos;
            EXPECT_EQ(warned, c.cpu_modules.size() < all.size()) << err;
        } else {
            const std::string fault = "no CPU backend module (libggml-cpu-*.so) in " + copy.string();
            run_conversation(exe,
                             R"({"build":"cpu","devices":[],"event":"ready","version":")" +
                                 std::string(ov::protocol::k_worker_version) + R"("})",
                             {{load("1", models().micro_de), {error(q("1"), "load_failed", fault)}},
                              {transcribe("2", pcm_base64(0.5)), {error(q("2"), "no_model", "load a model first")}}});
        }
    }
}

// A processor without AVX, AVX2, FMA or F16C: the SSE4.2 variant serves.
TEST(WorkerVariants, RunsOnAProcessorWithoutAvx) {
    const fs::path qemu = "/usr/bin/qemu-x86_64";
    ASSERT_TRUE(fs::exists(qemu)) << "qemu-x86_64 is missing: install qemu-user (scripts/packages.txt)";
    const std::string err = run_conversation(worker_path("OV_WORKER_CPU"), k_ready, load_and_transcribe(), {}, 240s,
                                             {{qemu.string(), "-cpu", "Nehalem"}, ""});
    EXPECT_EQ(loaded_variant(err, helpers_dir()), "sse42") << err;
}

}  // namespace
