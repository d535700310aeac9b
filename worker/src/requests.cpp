// One input line of the worker: parsed, checked and carried out, with its one reply.

#include "requests.h"

#include <exception>
#include <string>
#include <vector>

#include "core/audio.h"
#include "protocol/base64.h"
#include "protocol/messages.h"
#include "protocol/utf8.h"

namespace ov::worker {
namespace {

using protocol::Json;
namespace codes = protocol::codes;

Json handle_load(Engine& engine, const Json& msg, const Json& id) {
    const protocol::LoadRequest req = protocol::read_load_request(msg);
    if (!req.model) return protocol::error_reply(id, codes::bad_request, "model path missing");
    if (!engine.gpu_build() && req.gpu) return protocol::error_reply(id, codes::bad_request, "this is the CPU build");
    auto out = engine.load(*req.model, req.gpu, req.gpu_index);
    if (auto* f = std::get_if<Failure>(&out)) return protocol::error_reply(id, f->code, f->detail);
    const auto& t = std::get<LoadTimes>(out);
    return protocol::result_reply(id, Json{{"loadMs", t.load_ms}, {"warmMs", t.warm_ms}});
}

Json handle_transcribe(Engine& engine, const Json& msg, const Json& id) {
    if (!engine.has_model()) return protocol::error_reply(id, codes::no_model, "load a model first");
    const protocol::TranscribeRequest req = protocol::read_transcribe_request(msg);
    if (!req.audio) return protocol::error_reply(id, codes::bad_request, "audio missing");
    std::vector<std::uint8_t> bytes;
    if (auto fault = protocol::base64_decode(*req.audio, bytes))
        return protocol::error_reply(id, codes::bad_request, *fault);
    // No caller means a language longer than every code and name the library knows ("auto" is
    // shorter than the longest name); such a text would only travel on into the library's log.
    if (req.language.size() > longest_language_text())
        return protocol::error_reply(id, codes::bad_request, "language longer than any language code or name");
    const std::vector<float> samples = pcm16_to_samples(bytes);
    bytes = {};
    auto out = engine.transcribe(samples, req.language, req.prompt, req.vad);
    if (auto* f = std::get_if<Failure>(&out)) return protocol::error_reply(id, f->code, f->detail);
    const auto& t = std::get<Transcript>(out);
    return protocol::result_reply(id,
                                  Json{{"language", t.language}, {"ms", t.ms}, {"speech", t.speech}, {"text", t.text}});
}

}  // namespace

LineOutcome handle_line(Engine& engine, std::string_view line) {
    // Input that is not UTF-8 ends the conversation like the end of the stream.
    if (!protocol::is_valid_utf8(line)) return {LineOutcome::Kind::end, nullptr};
    const auto msg = protocol::parse_json_line(line);
    if (!msg) return {LineOutcome::Kind::not_json, nullptr};
    const Json id = protocol::request_id(*msg);
    const auto cmd = protocol::request_cmd(*msg);
    if (cmd && *cmd == "shutdown") return {LineOutcome::Kind::end, nullptr};
    if (!cmd || (*cmd != "load" && *cmd != "transcribe")) {
        return {LineOutcome::Kind::reply, protocol::error_reply(id, codes::unknown_cmd, cmd.value_or(""))};
    }
    const bool load = *cmd == "load";
    try {
        return {LineOutcome::Kind::reply, load ? handle_load(engine, *msg, id) : handle_transcribe(engine, *msg, id)};
    } catch (const std::exception& e) {
        // Out of memory for a huge clip and the like: the request fails, the worker goes on.
        const std::string detail = std::string(load ? "cannot load the model: " : "cannot transcribe: ") + e.what();
        return {LineOutcome::Kind::reply,
                protocol::error_reply(id, load ? codes::load_failed : codes::transcribe_failed,
                                      protocol::utf8_lossy(detail))};
    }
}

}  // namespace ov::worker
