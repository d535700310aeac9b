// ov-whisper: the speech worker. Announces its devices, then serves load, transcribe and
// shutdown requests, one JSON object per line on standard input and output.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "core/audio.h"
#include "engine.h"
#include "protocol/base64.h"
#include "protocol/line_reader.h"
#include "protocol/messages.h"
#include "protocol/utf8.h"

#ifndef OV_WORKER_GPU_BUILD
#define OV_WORKER_GPU_BUILD 0
#endif

namespace ov::worker {
namespace {

using protocol::Json;
namespace codes = protocol::codes;

constexpr bool k_gpu_build = OV_WORKER_GPU_BUILD != 0;

// The protocol stream: a private copy of the original standard output. Descriptor 1 is pointed
// at standard error, so a stray printf in a library cannot corrupt the protocol.
int g_out = -1;

void take_stdout() {
    g_out = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (g_out < 0) g_out = 1;  // cannot duplicate: keep writing to descriptor 1
    else ::dup2(2, 1);
}

// Writes one reply line; failures are ignored (the request counts as handled).
void write_reply(const Json& value) {
    const std::string line = protocol::to_wire_line(value);
    const char* p = line.data();
    std::size_t n = line.size();
    while (n > 0) {
        const ssize_t w = ::write(g_out, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

void write_stderr_line(std::string_view text) {
    std::string line(text);
    line += '\n';
    [[maybe_unused]] const ssize_t w = ::write(2, line.data(), line.size());
}

Json handle_load(Engine& engine, const Json& msg, const Json& id) {
    const protocol::LoadRequest req = protocol::read_load_request(msg);
    if (!req.model) return protocol::error_reply(id, codes::bad_request, "model path missing");
    if (!k_gpu_build && req.gpu) return protocol::error_reply(id, codes::bad_request, "this is the CPU build");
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
    const std::vector<float> samples = pcm16_to_samples(bytes);
    bytes = {};
    auto out = engine.transcribe(samples, req.language, req.prompt, req.vad);
    if (auto* f = std::get_if<Failure>(&out)) return protocol::error_reply(id, f->code, f->detail);
    const auto& t = std::get<Transcript>(out);
    return protocol::result_reply(id,
                                  Json{{"language", t.language}, {"ms", t.ms}, {"speech", t.speech}, {"text", t.text}});
}

int worker_main() {
    std::signal(SIGPIPE, SIG_IGN);
    take_stdout();
    install_library_log();

    write_reply(protocol::ready_line(k_gpu_build ? "vulkan" : "cpu", list_devices()));

    Engine engine(k_gpu_build);
    protocol::LineReader reader(0);
    std::string line;
    while (reader.next(line) == protocol::LineReader::Status::line) {
        // Input that is not UTF-8 ends the conversation like the end of the stream.
        if (!protocol::is_valid_utf8(line)) break;
        const auto msg = protocol::parse_json_line(line);
        if (!msg) {
            write_stderr_line("ov-whisper: ignoring a line that is not JSON");
            continue;
        }
        const Json id = protocol::request_id(*msg);
        const auto cmd = protocol::request_cmd(*msg);
        if (cmd && *cmd == "shutdown") break;
        if (cmd && (*cmd == "load" || *cmd == "transcribe")) {
            const bool load = *cmd == "load";
            try {
                write_reply(load ? handle_load(engine, *msg, id) : handle_transcribe(engine, *msg, id));
            } catch (const std::exception& e) {
                // Out of memory for a huge clip and the like: the request fails, the worker goes on.
                const std::string detail =
                    std::string(load ? "cannot load the model: " : "cannot transcribe: ") + e.what();
                write_reply(protocol::error_reply(id, load ? codes::load_failed : codes::transcribe_failed,
                                                  protocol::utf8_lossy(detail)));
            }
        } else {
            write_reply(protocol::error_reply(id, codes::unknown_cmd, cmd.value_or("")));
        }
    }
    return 0;
}

}  // namespace
}  // namespace ov::worker

int main() { return ov::worker::worker_main(); }
