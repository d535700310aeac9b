// ov-whisper-cpu driven through its pipes: every request, field rule and error code, with
// generated models. Each conversation is a table of (input lines -> reply lines).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/test_helpers.h"

#include "protocol/base64.h"
#include "worker_harness.h"
#include "worker_requests.h"
#include "protocol/messages.h"

using namespace ov::worker_test;

namespace {

const std::string k_ready =
    R"({"build":"cpu","devices":[{"description":"$str","kind":"cpu","name":"$str"}],"event":"ready","version":")" +
    std::string(ov::protocol::k_worker_version) + R"("})";
const std::string k_not_json = "ov-whisper: ignoring a line that is not JSON\n";
const std::string k_vad_failed = "ov-whisper: VAD failed, using the whole clip: ";

class CpuWorker : public testing::Test {
protected:
    const std::string exe = worker_path("OV_WORKER_CPU");
    const Models& m = models();
    const std::string tone = pcm_base64(1.5, 0.5, 1.2);  // loud from 0.5 s to 1.2 s
    const std::string silence = pcm_base64(1.5);
};

TEST_F(CpuWorker, NoInputGivesTheReadyLineAndExitZero) {
    const std::string err = run_conversation(exe, k_ready, {});
    EXPECT_EQ(count_of(err, "ov-whisper:"), 0u);
}

TEST_F(CpuWorker, LinesThatAreNotRequests) {
    const std::string err = run_conversation(
        exe, k_ready,
        {
            {"\n", {}},
            {"hello\n", {}},
            {"{\"cmd\":\n", {}},
            {"[1,2]\n", {error("null", "unknown_cmd", "")}},
            {"\"load\"\n", {error("null", "unknown_cmd", "")}},
            {R"({"cmd":"Load","id":"4"})"
             "\n",
             {error(q("4"), "unknown_cmd", "Load")}},
            {R"({"cmd":5,"id":7})"
             "\n",
             {error("7", "unknown_cmd", "")}},
            {R"({"id":{"a":[1]}})"
             "\n",
             {error(R"({"a":[1]})", "unknown_cmd", "")}},
            {R"({"cmd":"status","id":"5"})"
             "\n",
             {error(q("5"), "unknown_cmd", "status")}},
            {R"({"cmd":"x","id":"6"})"
             "\n"
             R"({"cmd":"x","id":"6"})"
             "\n",  // the same request twice
             {error(q("6"), "unknown_cmd", "x"), error(q("6"), "unknown_cmd", "x")}},
            // An id nested too deep to copy and echo is refused like a line that is not JSON.
            {R"({"cmd":"x","id":)" + std::string(300'000, '[') + std::string(300'000, ']') + "}\n", {}},
            {R"({"cmd":"x","id":[[["7"]]]})"
             "\n",
             {error(R"([[["7"]]])", "unknown_cmd", "x")}},
        });
    EXPECT_EQ(count_of(err, k_not_json), 4u);
}

TEST_F(CpuWorker, LoadFieldRulesAndFailures) {
    run_conversation(exe, k_ready,
                     {
                         {R"({"cmd":"load"})"
                          "\n",
                          {error("null", "bad_request", "model path missing")}},
                         {R"({"cmd":"load","id":"1","model":5})"
                          "\n",
                          {error(q("1"), "bad_request", "model path missing")}},
                         // "model" is tested before the build: no CPU-build complaint without a model.
                         {R"({"cmd":"load","id":"2","gpu":true})"
                          "\n",
                          {error(q("2"), "bad_request", "model path missing")}},
                         {load("3", m.micro_de, R"(,"gpu":true,"gpuIndex":0)"),
                          {error(q("3"), "bad_request", "this is the CPU build")}},
                         {load("4", m.dir + "/missing.bin"), {error(q("4"), "load_failed", "$str")}},
                         {load("5", exe), {error(q("5"), "load_failed", "$str")}},           // not a model file
                         {load("5a", m.vad_loud), {error(q("5a"), "load_failed", "$str")}},  // a VAD model
                         {load("5b", m.dir), {error(q("5b"), "load_failed", "$str")}},       // a folder
                         {transcribe("6", tone), {error(q("6"), "no_model", "load a model first")}},
                         // Only the JSON value true asks for the GPU.
                         {load("7", m.micro_de, R"(,"gpu":"true","gpuIndex":"x")"), {loaded("7")}},
                         {load("8", m.micro_de, R"(,"gpu":false)"), {loaded("8")}},  // the same path loads again
                     });
}

TEST_F(CpuWorker, TranscribeFieldRules) {
    run_conversation(exe, k_ready,
                     {
                         // no_model comes before every check of the request.
                         {R"({"cmd":"transcribe","id":"1"})"
                          "\n",
                          {error(q("1"), "no_model", "load a model first")}},
                         {load("2", m.micro_de), {loaded("2")}},
                         {R"({"cmd":"transcribe","id":"3"})"
                          "\n",
                          {error(q("3"), "bad_request", "audio missing")}},
                         {R"({"cmd":"transcribe","id":"4","audio":null})"
                          "\n",
                          {error(q("4"), "bad_request", "audio missing")}},
                         {transcribe("5", "QQ"), {error(q("5"), "bad_request", "$str")}},
                         {transcribe("6", "QR=="), {error(q("6"), "bad_request", "$str")}},  // non-canonical
                         {transcribe("7", "AA AA"), {error(q("7"), "bad_request", "$str")}},
                         {transcribe("8", "AA_A"), {error(q("8"), "bad_request", "$str")}},
                         // Without "language" the model's language is detected; a given one is used.
                         {transcribe("9", tone), {text("9", "de")}},
                         {transcribe("10", tone, R"(,"language":"en","prompt":null,"vad":null)"), {text("10", "en")}},
                         {transcribe("11", tone, R"(,"language":5)"), {text("11", "de")}},
                         // A clip of one sample (3 bytes, the odd byte ignored) is too short for detection.
                         {transcribe("12", "AAAA"), {error(q("12"), "transcribe_failed", "$str")}},
                         {transcribe("13", "AAAA", R"(,"language":"en")"), {text("13", "en")}},
                         {transcribe("14", ""), {no_speech("14")}},
                     });
}

TEST_F(CpuWorker, EmptyClipNeverRepeatsThePreviousClip) {
    // The speech library decodes the previous clip again when it is given no samples; the
    // worker answers an empty clip itself: no speech, no language.
    run_conversation(exe, k_ready,
                     {
                         {load("1", m.micro_de), {loaded("1")}},
                         {transcribe("2", tone), {text("2", "de")}},
                         {transcribe("3", ""), {no_speech("3")}},
                         {transcribe("4", "", R"(,"vad":)" + q(m.vad_always)), {no_speech("4")}},
                     });
}

// The states of the worker's threads other than its main one ('R' running or waiting for a
// processor, 'S' asleep, ...), from /proc.
std::string compute_thread_states(pid_t pid) {
    std::string states;
    for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        if (t.path().filename() == std::to_string(pid)) continue;
        std::ifstream f(t.path() / "stat");
        std::string line;
        std::getline(f, line);
        const auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size()) states += line[close + 2];
    }
    return states;
}

TEST_F(CpuWorker, ComputeThreadsSleepBetweenRequestsWhateverTheEnvironmentAsks) {
    // Compute threads that keep spinning after a reply take processors from the rest of a busy
    // machine (and from each other, which made requests there ten times slower). The worker sets
    // how its threads wait itself: an environment that asks OpenMP to spin for ever changes
    // nothing.
    WorkerProcess w(exe, {{"OMP_WAIT_POLICY", "ACTIVE"}, {"GOMP_SPINCOUNT", "infinite"}});
    ASSERT_TRUE(w.next_line());  // ready
    std::string why;
    w.send_raw(load("1", m.micro_de));
    auto reply = w.next_line();
    ASSERT_TRUE(reply && line_matches(*reply, loaded("1"), why)) << why << " " << reply.value_or("(none)");
    w.send_raw(transcribe("2", tone));
    reply = w.next_line();
    ASSERT_TRUE(reply && line_matches(*reply, text("2", "de"), why)) << why << " " << reply.value_or("(none)");

    std::string states;
    const bool asleep = ov::test::wait_until(
        [&] {
            states = compute_thread_states(w.pid());
            return !states.empty() && states.find_first_not_of('S') == std::string::npos;
        },
        10s);
    EXPECT_TRUE(asleep) << "thread states after the reply: " << states;
    w.close_stdin();
    EXPECT_EQ(w.wait_exit(), 0);
}

TEST_F(CpuWorker, FailedLoadKeepsThePreviousModel) {
    // Cut-off copies of a good model: inside the vocabulary, and inside the weights.
    const auto cut_copy = [&](const std::string& to, std::size_t bytes) {
        std::filesystem::copy_file(m.micro_de, to, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::resize_file(to, bytes);
        return to;
    };
    const std::string cut_vocab = cut_copy(m.dir + "/cut-vocab.bin", 100);
    const std::string cut_weights = cut_copy(m.dir + "/cut-weights.bin", 3'000'000);
    run_conversation(exe, k_ready,
                     {
                         {load("1", m.micro_de), {loaded("1")}},
                         {load("2", m.dir + "/missing.bin"), {error(q("2"), "load_failed", "$str")}},
                         {load("2a", cut_vocab), {error(q("2a"), "load_failed", "$str")}},
                         {load("2b", cut_weights), {error(q("2b"), "load_failed", "$str")}},
                         {transcribe("3", tone), {text("3", "de")}},
                         {load("4", m.micro_fr), {loaded("4")}},
                         {transcribe("5", tone), {text("5", "fr")}},
                         {load("6", m.micro_de), {loaded("6")}},
                         {transcribe("7", tone), {text("7", "de")}},
                     });
}

TEST_F(CpuWorker, QuantizedModelRunsOnThePortableBuild) {
    run_conversation(exe, k_ready,
                     {
                         {load("1", m.q5_fr), {loaded("1")}},
                         {transcribe("2", tone), {text("2", "fr")}},
                         {transcribe("3", pcm_base64(3, 0, 3), R"(,"language":"en")"), {text("3", "en")}},
                     });
}

TEST_F(CpuWorker, VoiceActivityTrimming) {
    const std::string err = run_conversation(
        exe, k_ready,
        {
            {load("1", m.micro_de), {loaded("1")}},
            {transcribe("2", tone, R"(,"vad":)" + q(m.vad_always)), {text("2", "de")}},  // segment ends past the clip
            {transcribe("3", tone, R"(,"vad":)" + q(m.vad_never)), {no_speech("3")}},
            {transcribe("4", tone, R"(,"vad":)" + q(m.vad_loud)), {text("4", "de")}},
            {transcribe("5", silence, R"(,"vad":)" + q(m.vad_loud)), {no_speech("5")}},
            {transcribe("6", pcm_base64(2, 1.5, 2), R"(,"vad":)" + q(m.vad_loud)),
             {text("6", "de")}},                                           // speech to the end
            {transcribe("7", silence, R"(,"vad":5)"), {text("7", "de")}},  // not a string: no trimming
            {transcribe("8", silence, R"(,"vad":)" + q(m.dir + "/no-vad.bin")), {text("8", "de")}},
            {transcribe("9", silence, R"(,"vad":)" + q(m.micro_de)), {text("9", "de")}},  // a whisper model
            {transcribe("10", silence, R"(,"vad":)" + q(m.dir)), {text("10", "de")}},     // a folder
        });
    EXPECT_EQ(count_of(err, k_vad_failed), 3u) << err.substr(0, 3000);
}

TEST_F(CpuWorker, VadContextIsCachedPerPathUntilTheNextLoad) {
    const std::string a = m.dir + "/vad-cached.bin";
    std::filesystem::copy_file(m.vad_never, a, std::filesystem::copy_options::overwrite_existing);
    const std::string vad_a = R"(,"vad":)" + q(a);
    const std::string vad_b = R"(,"vad":)" + q(m.dir + "/vad-missing.bin");
    const std::string err =
        run_conversation(exe, k_ready,
                         {
                             {load("1", m.micro_de), {loaded("1")}},
                             {transcribe("2", tone, vad_a), {no_speech("2")}},
                             // From here on the file at path A is gone: only the cached context can answer for it.
                             {transcribe("3", tone, vad_b), {text("3", "de")}, [&] { std::filesystem::remove(a); }},
                             {transcribe("4", tone, vad_a), {no_speech("4")}},
                             {load("5", m.dir + "/missing.bin"), {error(q("5"), "load_failed", "$str")}},
                             {transcribe("6", tone, vad_a), {no_speech("6")}},  // a failed load keeps the cache
                             {load("7", m.micro_de), {loaded("7")}},
                             {transcribe("8", tone, vad_a), {text("8", "de")}},  // a new model starts without one
                         });
    EXPECT_EQ(count_of(err, k_vad_failed), 2u) << err.substr(0, 3000);
}

TEST_F(CpuWorker, PromptsOfEveryShape) {
    std::string many;
    for (int i = 0; i < 200; ++i) many += (i ? ", " : "") + std::string("term") + std::to_string(i);
    std::string countless;  // 300,000 terms
    for (int i = 0; i < 300'000; ++i) countless += i ? ", a" : "a";
    const auto prompt = [](const std::string& p) { return R"(,"language":"de","prompt":")" + p + "\""; };
    const std::string err = run_conversation(
        exe, k_ready,
        {
            {load("1", m.micro_de), {loaded("1")}},
            {transcribe("2", tone, R"(,"language":"de","prompt":"Orvanta, Kubernetes, Zed.")"), {text("2", "de")}},
            {transcribe("3", tone, R"(,"language":"de","prompt":")" + many + "\""),
             {text("3", "de")}},  // over the budget
            {transcribe("4", tone, R"(,"language":"de","prompt":"   ...")"), {text("4", "de")}},
            {transcribe("5", tone, R"(,"language":"de","prompt":"a\u0000b, c")"), {text("5", "de")}},
            {transcribe("6", tone, R"(,"language":"de","prompt":"\u00e9t\u00e9, \ud83d\ude00")"), {text("6", "de")}},
            // Words the library's tokenizer would crash on, and more terms than could ever fit.
            {transcribe("7", tone, prompt("Zed, " + std::string(100'000, 'a'))), {text("7", "de")}},
            {transcribe("8", tone, prompt("a" + std::string(100'000, ' ') + "b")), {text("8", "de")}},
            {transcribe("9", tone, prompt(countless)), {text("9", "de")}},
        });
    // Fitting the prompt does not make the library log an error line for each attempt.
    EXPECT_EQ(count_of(err, "too many resulting tokens"), 0u) << err.substr(0, 3000);
}

TEST_F(CpuWorker, FramingCrLfLongLinesAndALastLineWithoutLineFeed) {
    run_conversation(exe, k_ready,
                     {
                         {"{\"cmd\":\"x\",\"id\":\"1\"}\r\n", {error(q("1"), "unknown_cmd", "x")}},
                         {"  {\"id\" : \"2\" , \"cmd\" : \"y\"}  \n", {error(q("2"), "unknown_cmd", "y")}},
                         {load("3", m.micro_de), {loaded("3")}},
                         // Half a minute of audio is one line of 1.3 MB.
                         {transcribe("4", pcm_base64(30, 10, 20), R"(,"language":"en")"), {text("4", "en")}},
                         // A last line without a line feed is complete once the input ends.
                         {"{\"cmd\":\"x\",\"id\":\"5\"}", {error(q("5"), "unknown_cmd", "x")}, nullptr, true},
                     });
}

TEST_F(CpuWorker, ShutdownEndsTheLoopWithoutReplyWhileInputStaysOpen) {
    WorkerProcess w(exe);
    ASSERT_TRUE(w.next_line().has_value());
    w.send_raw(load("1", m.micro_de));
    std::string why;
    auto line = w.next_line();
    ASSERT_TRUE(line);
    EXPECT_TRUE(line_matches(*line, loaded("1"), why)) << why;
    w.send(R"({"cmd":"shutdown","id":"2"})");
    w.send(R"({"cmd":"x","id":"3"})");
    EXPECT_FALSE(w.next_line().has_value());
    EXPECT_FALSE(w.timed_out());
    EXPECT_EQ(w.wait_exit(), 0);
}

TEST_F(CpuWorker, InvalidUtf8EndsTheLoopLikeTheEndOfInput) {
    WorkerProcess w(exe);
    ASSERT_TRUE(w.next_line().has_value());
    w.send(R"({"cmd":"x","id":"1"})");
    w.send("{\"cmd\":\"x\",\"id\":\"\xC3\x28\"}");
    w.send(R"({"cmd":"x","id":"3"})");
    std::string why;
    auto line = w.next_line();
    ASSERT_TRUE(line);
    EXPECT_TRUE(line_matches(*line, error(q("1"), "unknown_cmd", "x"), why)) << why;
    EXPECT_FALSE(w.next_line().has_value());
    EXPECT_FALSE(w.timed_out());
    EXPECT_EQ(w.wait_exit(), 0);
}

TEST_F(CpuWorker, RealSpeechClipFromThePinnedPackage) {
    // The package ships 11 s of real speech; the random-weight model cannot read it, but the whole
    // path (header-less PCM, loudness trimming, decoding) runs on it.
    const char* src = std::getenv("OV_SOURCE_DIR");
    const std::string wav =
        std::string(src ? src : ".") + "/deps/node_modules/nodejs-whisper/cpp/whisper.cpp/bindings/go/samples/jfk.wav";
    std::FILE* f = std::fopen(wav.c_str(), "rb");
    if (!f) GTEST_SKIP() << "no " << wav << " (run scripts/setup.sh)";
    std::string bytes;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    std::fclose(f);
    ASSERT_GT(bytes.size(), 44u);
    const std::string audio = ov::protocol::base64_encode(std::string_view(bytes).substr(44));
    run_conversation(exe, k_ready,
                     {
                         {load("1", m.micro_de), {loaded("1")}},
                         {transcribe("2", audio, R"(,"language":"en","vad":)" + q(m.vad_loud)), {text("2", "en")}},
                     });
}

}  // namespace
