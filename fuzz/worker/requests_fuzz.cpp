// Whole request lines through the worker's real handling (requests.cpp, the engine and the speech
// library's CPU build) with a generated model loaded: every line but "shutdown" and non-JSON gets
// exactly one well-formed reply carrying its id, and the worker survives every field.
//
// An input is a few lines; "@MODEL@" and "@VAD@" in it stand for the paths of the generated
// speech and VAD models, so inputs can load a real model and trim with a real VAD model.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine.h"
#include "fuzz_check.h"
#include "protocol/json_line.h"
#include "protocol/line_reader.h"
#include "protocol/messages.h"
#include "requests.h"

namespace {

using ov::protocol::Json;
namespace p = ov::protocol;
using ov::worker::LineOutcome;

// Each line may run a decoding: more than this many lines of one input are not handled.
constexpr std::size_t kMaxLinesPerInput = 8;

ov::worker::Engine* g_engine = nullptr;  // lives for the whole run, like the worker's
std::string g_model, g_vad;

void replace_all(std::string& text, std::string_view key, const std::string& value) {
    for (std::size_t at = 0; (at = text.find(key, at)) != std::string::npos; at += value.size())
        text.replace(at, key.size(), value);
}

void check_reply(const Json& msg, const Json& reply) {
    OV_FUZZ_CHECK(reply.is_object(), "a reply is an object");
    OV_FUZZ_CHECK(reply.contains("id") && reply["id"] == p::request_id(msg), "the reply carries the request's id");
    const Json event = reply.value("event", Json());
    if (event == "result") {
        OV_FUZZ_CHECK(reply.contains("result") && reply["result"].is_object(), "a result reply has its value");
    } else {
        OV_FUZZ_CHECK(event == "error", "a reply is a result or an error");
        const std::string code = reply.value("code", std::string());
        OV_FUZZ_CHECK(code == p::codes::unknown_cmd || code == p::codes::bad_request || code == p::codes::load_failed ||
                          code == p::codes::warmup_failed || code == p::codes::no_model ||
                          code == p::codes::transcribe_failed,
                      "an error reply has a known code");
        OV_FUZZ_CHECK(reply.contains("detail") && reply["detail"].is_string(), "an error reply has a detail");
    }
    const std::string wire = p::to_wire(reply);
    OV_FUZZ_CHECK(wire.find('\n') == std::string::npos, "a reply is one line");
    OV_FUZZ_CHECK(p::parse_json_line(wire).has_value(), "a reply parses");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* dir = std::getenv("OV_FUZZ_WORKER_MODELS");
    const std::string models = dir && *dir ? dir : OV_FUZZ_WORKER_MODELS;
    g_model = models + "/micro-de.bin";
    g_vad = models + "/vad-loud.bin";
    ov::worker::install_library_log();
    g_engine = new ov::worker::Engine(/*gpu_build=*/false);
    const LineOutcome out = ov::worker::handle_line(*g_engine, p::to_wire(p::load_request("init", g_model, false, 0)));
    if (out.kind != LineOutcome::Kind::reply || out.reply.value("event", Json()) != "result") {
        std::fprintf(stderr, "requests fuzz: cannot load %s: %s\n", g_model.c_str(), p::to_wire(out.reply).c_str());
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    replace_all(text, "@MODEL@", g_model);
    replace_all(text, "@VAD@", g_vad);
    std::string_view rest = text;
    for (std::size_t n = 0; n < kMaxLinesPerInput && !rest.empty(); ++n) {
        const std::size_t nl = rest.find('\n');
        std::string line(rest.substr(0, nl));
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        p::strip_line_ending(line);

        const LineOutcome out = ov::worker::handle_line(*g_engine, line);
        OV_FUZZ_CHECK(g_engine->has_model(), "a model once loaded stays loaded");
        if (out.kind == LineOutcome::Kind::end) break;
        const auto msg = p::parse_json_line(line);
        if (out.kind == LineOutcome::Kind::not_json) {
            OV_FUZZ_CHECK(!msg, "only a line that is not JSON goes without a reply");
            continue;
        }
        OV_FUZZ_CHECK(msg.has_value(), "a reply answers a JSON line");
        check_reply(*msg, out.reply);
    }
    return 0;
}
