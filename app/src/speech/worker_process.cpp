/*
 * Starts a helper program with piped input and output, turns its output lines into JSON messages
 * on a channel, and hands back a record once the first message proves to be a ready line.
 * spawn_worker prepares the log, starts the child and a detached reader thread, then waits on the
 * receiving end; read_worker_output feeds the sending end from that thread. The record owns the
 * child, so a failed start after the record is built ends the process just by returning.
 */
#include "speech/worker_process.h"

#include <system_error>

#include "applog/log.h"
#include "common/thread_name.h"
#include "protocol/json_line.h"
#include "protocol/line_reader.h"
#include "protocol/messages.h"
#include "protocol/utf8.h"

namespace ov::speech {

namespace fs = std::filesystem;

void rotate_worker_log(const fs::path& log_path) {
    std::error_code ec;
    auto size = fs::file_size(log_path, ec);
    // A missing log sets ec, so a first start renames nothing; a log of exactly 5242880 bytes also
    // stays.
    if (ec || size <= kWorkerLogRotateBytes) return;
    fs::path rotated = log_path;
    rotated.replace_extension("old.log");
    fs::rename(log_path, rotated, ec);  // best effort
}

void read_worker_output(platform::process::UniqueFd fd, ReplySender sender) {
    protocol::LineReader reader(fd.get());
    std::string line;
    while (reader.next(line) == protocol::LineReader::Status::line) {
        // Invalid UTF-8 ends reading for good, while a valid line that is not JSON is only logged
        // and skipped.
        if (!protocol::is_valid_utf8(line)) break;
        auto value = protocol::parse_json_line(line);
        if (!value) {
            applog::log_line("whisper helper (not JSON): " + line);
            continue;
        }
        if (!sender.send(std::move(*value))) break;
    }
}

SpawnWorkerResult spawn_worker(const fs::path& program, const fs::path& log_path,
                               std::chrono::milliseconds ready_deadline) {
    std::error_code ec;
    if (log_path.has_parent_path()) fs::create_directories(log_path.parent_path(), ec);
    // This must come before the child starts: once its standard error is open on the log, a rename
    // would carry that open file along to the old name.
    rotate_worker_log(log_path);

    platform::process::ChildSpec spec;
    spec.program = program.string();
    spec.stdin_mode = platform::process::StreamMode::pipe;
    spec.stdout_mode = platform::process::StreamMode::pipe;
    spec.stderr_mode = platform::process::StreamMode::file;
    spec.stderr_path = log_path.string();

    auto spawned = platform::process::spawn_child_in_job(spec);
    if (!spawned) return spawned.error().detail;
    auto child = std::move(spawned).value();

    platform::process::UniqueFd out = std::move(child->stdout_pipe());
    if (!out.valid()) return std::string("no stdout");

    auto [sender, receiver] = make_reply_channel();
    auto worker = std::make_shared<WorkerProcess>(std::move(child), std::move(receiver));
    try {
        auto reader = spawn_named("whisper-reader", [fd = std::make_shared<platform::process::UniqueFd>(std::move(out)),
                                                     s = std::make_shared<ReplySender>(std::move(sender))]() mutable {
            read_worker_output(std::move(*fd), std::move(*s));
            s.reset();
        });
        reader.detach();
    } catch (const std::system_error& e) {
        return std::string(e.what());  // the record goes with `worker`: the child is killed
    }

    auto got = worker->replies.recv_until(std::chrono::steady_clock::now() + ready_deadline);
    switch (got.status) {
        // The channel disconnects when the reader returns and its sender goes before a message has
        // arrived.
        case RecvStatus::disconnected: return std::string("exited during start");
        case RecvStatus::timeout: return std::string("no ready message");
        case RecvStatus::message: break;
    }
    const auto& m = got.message;
    if (!protocol::is_ready_line(m)) {
        return "unexpected first message: " + protocol::to_wire(m);
    }
    worker->ready = got.message;
    worker->next_id = 1;
    return worker;
}

void stop_worker(std::shared_ptr<WorkerProcess>& worker, std::chrono::milliseconds grace) {
    if (!worker) return;
    // This comes before the reset, since releasing the record alone would kill the child without
    // the grace period.
    if (worker->child) platform::process::stop_child(*worker->child, grace);
    worker.reset();
}

void drop_worker_process(std::shared_ptr<WorkerProcess>& worker) { worker.reset(); }

}  // namespace ov::speech
