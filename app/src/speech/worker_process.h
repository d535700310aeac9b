// One running speech worker process: started with piped standard streams and its standard error
// appended to the worker log, a "whisper-reader" thread turning its output lines into messages,
// the ready handshake, and the gentle stop.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/process/process.h"
#include "speech/reply_channel.h"

namespace ov::speech {

inline constexpr std::uintmax_t kWorkerLogRotateBytes = 5242880;  // rotated when larger
inline constexpr std::chrono::milliseconds kReadyDeadline{60000};
inline constexpr std::chrono::milliseconds kStopGrace{2000};

struct WorkerProcess {
    std::unique_ptr<platform::process::Child> child;  // owns the process: released = killed and reaped
    ReplyReceiver replies;                            // one message per JSON output line
    nlohmann::json ready;                             // the ready line as received
    std::uint64_t next_id = 1;                        // the next request id

    WorkerProcess(std::unique_ptr<platform::process::Child> c, ReplyReceiver r)
        : child(std::move(c)), replies(std::move(r)) {}
};

using SpawnWorkerResult = std::variant<std::shared_ptr<WorkerProcess>, std::string>;

// Starts the worker program and waits for its ready line. On failure the text says why
// ("<program>: <error>", "exited during start", "no ready message", "unexpected first message: …").
SpawnWorkerResult spawn_worker(const std::filesystem::path& program, const std::filesystem::path& log_path,
                               std::chrono::milliseconds ready_deadline = kReadyDeadline);

// Moves a worker log larger than 5 MiB aside to "<stem>.old.log", replacing an older one.
void rotate_worker_log(const std::filesystem::path& log_path);

// Body of a "whisper-reader" thread: reads lines from fd until the end (or invalid UTF-8) and
// sends each JSON line on the channel; other lines are logged.
void read_worker_output(platform::process::UniqueFd fd, ReplySender sender);

// Closes the worker's input, waits up to the grace period for it to end, then kills it.
// The record is released.
void stop_worker(std::shared_ptr<WorkerProcess>& worker, std::chrono::milliseconds grace = kStopGrace);

// Releases the record without waiting: a still running worker is killed at once.
void drop_worker_process(std::shared_ptr<WorkerProcess>& worker);

}  // namespace ov::speech
