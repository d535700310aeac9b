// ov-whisper: the speech worker. Announces its devices, then serves load, transcribe and
// shutdown requests, one JSON object per line on standard input and output.

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "engine.h"
#include "protocol/line_reader.h"
#include "protocol/messages.h"
#include "requests.h"

#ifndef OV_WORKER_GPU_BUILD
#define OV_WORKER_GPU_BUILD 0
#endif

namespace ov::worker {
namespace {

using protocol::Json;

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

int worker_main() {
    std::signal(SIGPIPE, SIG_IGN);
    take_stdout();
    install_library_log();

    Engine engine(k_gpu_build);  // loads the backend modules: the ready line lists their devices
    write_reply(protocol::ready_line(k_gpu_build ? "vulkan" : "cpu", list_devices()));

    protocol::LineReader reader(0);
    std::string line;
    while (reader.next(line) == protocol::LineReader::Status::line) {
        const LineOutcome out = handle_line(engine, line);
        if (out.kind == LineOutcome::Kind::end) break;
        if (out.kind == LineOutcome::Kind::not_json) write_stderr_line("ov-whisper: ignoring a line that is not JSON");
        else write_reply(out.reply);
    }
    return 0;
}

}  // namespace
}  // namespace ov::worker

int main() { return ov::worker::worker_main(); }
