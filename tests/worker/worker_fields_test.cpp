// ov-whisper-cpu with fields far longer than any caller sends, and the request files the fuzz
// targets found faults with: every request gets its one reply and the worker stays up.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "protocol/json_line.h"
#include "worker_harness.h"
#include "worker_requests.h"
#include "protocol/messages.h"

using namespace ov::worker_test;
namespace fs = std::filesystem;

namespace {

const std::string k_ready =
    R"({"build":"cpu","devices":[{"description":"$str","kind":"cpu","name":"$str"}],"event":"ready","version":")" +
    std::string(ov::protocol::k_worker_version) + R"("})";
const std::string k_vad_failed = "ov-whisper: VAD failed, using the whole clip: ";

class CpuWorkerFields : public testing::Test {
protected:
    const std::string exe = worker_path("OV_WORKER_CPU");
    const Models& m = models();
    const std::string tone = pcm_base64(1.5, 0.5, 1.2);

    // A copy of `file` under folders nested until its path is at least `length` bytes long.
    std::string deep_copy(const std::string& file, std::size_t length, const std::string& name) {
        std::string dir = m.dir + "/deep-" + name;
        while (dir.size() + 20 < length) dir += "/" + std::string(std::min<std::size_t>(200, length - dir.size()), 'd');
        fs::create_directories(dir);
        const std::string to = dir + "/" + name + ".bin";
        fs::copy_file(file, to, fs::copy_options::overwrite_existing);
        EXPECT_GE(to.size(), length);
        return to;
    }
};

// The speech library formatted its log lines of 1 KiB and more from a spent argument list and
// crashed: a long model or VAD path (a deep home folder is enough) killed the worker.
TEST_F(CpuWorkerFields, LongFieldsInEveryStringPositionGetTheirReplies) {
    const std::string deep_model = deep_copy(m.micro_de, 1100, "model");
    const std::string deeper_model = deep_copy(m.micro_fr, 3900, "model2");
    const std::string deep_vad = deep_copy(m.vad_never, 1500, "vad");

    std::vector<Step> steps = {
        // Long paths of real files: loaded, and used as VAD model.
        {load("deep", deep_model), {loaded("deep")}},
        {transcribe("deep-t", tone), {text("deep-t", "de")}},
        {load("deeper", deeper_model), {loaded("deeper")}},
        {transcribe("deeper-t", tone), {text("deeper-t", "fr")}},
        {transcribe("deep-vad", tone, R"(,"vad":)" + q(deep_vad)), {no_speech("deep-vad")}},
        {transcribe("deep-model-as-vad", tone, R"(,"vad":)" + q(deep_model)), {text("deep-model-as-vad", "fr")}},
        // The longest language text of the library's table is taken, one byte more is refused.
        {transcribe("lang-14", tone, R"(,"language":"haitian creole")"), {text("lang-14", "ht")}},
        {transcribe("lang-15", tone, R"(,"language":"haitian creolex")"),
         {error(q("lang-15"), "bad_request", "language longer than any language code or name")}},
    };
    std::size_t vad_failures = 1;  // the whisper model given as VAD model
    // Requests that reach the decoder take a moment each: those run at fewer sizes.
    for (const std::size_t n : {950u, 1000u, 1023u, 1024u, 1025u, 2048u, 5000u, 100'000u}) {
        const std::string s(n, 'x');
        const std::string id = "n" + std::to_string(n);
        const std::string missing = "/tmp/" + s.substr(5);  // no such file
        std::vector<Step> rows = {
            {load(id + "-model", missing), {error(q(id + "-model"), "load_failed", "$str")}},
            {load(id + "-gpu", missing, R"(,"gpu":true)"),
             {error(q(id + "-gpu"), "bad_request", "this is the CPU build")}},
            {transcribe(id + "-lang", tone, R"(,"language":)" + q(s)),
             {error(q(id + "-lang"), "bad_request", "language longer than any language code or name")}},
            {R"({"cmd":)" + q(s) + R"(,"id":)" + q(id + "-cmd") + "}\n", {error(q(id + "-cmd"), "unknown_cmd", s)}},
            {R"({"cmd":"x","id":)" + q(id + "-key") + R"(,")" + s +
                 R"(":1})"
                 "\n",
             {error(q(id + "-key"), "unknown_cmd", "x")}},
            {R"({"cmd":"load","id":)" + q(s) + "}\n", {error(q(s), "bad_request", "model path missing")}},
        };
        if (n == 1000 || n == 1025 || n == 100'000) {
            rows.insert(
                rows.end(),
                {
                    {transcribe(id + "-prompt", tone, R"(,"language":"de","prompt":)" + q(s)),
                     {text(id + "-prompt", "de")}},
                    {transcribe(id + "-terms", tone,
                                R"(,"language":"de","prompt":")" + s.substr(0, n / 2) + ", " + s.substr(n / 2) + "\""),
                     {text(id + "-terms", "de")}},
                    {transcribe(id + "-vad", tone, R"(,"vad":)" + q(missing)), {text(id + "-vad", "fr")}},
                    {transcribe(s, tone, R"(,"language":"de")"), {text(s, "de")}},
                });
            ++vad_failures;
        }
        steps.insert(steps.end(), rows.begin(), rows.end());
    }
    // The worker is still the same process: the model loaded first still answers.
    steps.push_back({transcribe("last", tone), {text("last", "fr")}});
    const std::string err = run_conversation(exe, k_ready, steps);
    EXPECT_EQ(count_of(err, k_vad_failed), vad_failures);
    // The library's long lines reach standard error whole.
    EXPECT_NE(err.find("failed to open '" + std::string("/tmp/") + std::string(100'000 - 5, 'x') + "'"),
              std::string::npos);
}

// The request files the fuzz targets found faults with (tests/worker/fuzz_found/): the worker
// answers each JSON request line once, with the generated model loaded first as the fuzz target
// has it, and stays up. "@MODEL@" and "@VAD@" stand for the paths of generated models.
TEST_F(CpuWorkerFields, InputsFoundByFuzzingAreAnswered) {
    const char* src = std::getenv("OV_SOURCE_DIR");
    const fs::path dir = fs::path(src ? src : ".") / "tests/worker/fuzz_found";
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream buf;
        buf << in.rdbuf();
        std::string text = buf.str();
        for (const auto& [key, value] : {std::pair{std::string("@MODEL@"), m.micro_de}, {"@VAD@", m.vad_loud}}) {
            for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
        }
        // Each JSON line but "shutdown" gets one reply whatever it is; the files hold no shutdown
        // and no line that is not UTF-8, which would end the conversation early.
        std::vector<std::string> replies;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (ov::protocol::parse_json_line(line)) replies.push_back(q("$any"));
        }
        SCOPED_TRACE(entry.path().filename().string());
        if (!text.empty() && text.back() != '\n') text += '\n';
        run_conversation(exe, k_ready,
                         {{load("init", m.micro_de), {loaded("init")}},
                          {text, replies},
                          {R"({"cmd":"x","id":"probe"})"
                           "\n",
                           {error(q("probe"), "unknown_cmd", "x")}}});
    }
    EXPECT_GT(files, 0u);
}

}  // namespace
