#pragma once
// One running instance per user. The running instance holds an flock on a file in the user's
// runtime folder and listens on a Unix stream socket beside it; a second launch finds the lock
// taken, sends its working directory and arguments as one bounded frame and exits 0.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::shell {

struct HandOff {
    std::string cwd;
    std::vector<std::string> args;  // the program's own path first
    bool operator==(const HandOff&) const = default;
};

// Frame payload: the working directory, then for each argument a NUL and the argument.
std::string encode_handoff(const HandOff& h);
HandOff decode_handoff(std::string_view payload);

// Frames are a 4-byte big-endian length and the payload; larger payloads are refused.
inline constexpr std::size_t kMaxHandOffBytes = 256 * 1024;

// $XDG_RUNTIME_DIR, or a private 0700 folder /tmp/<app_id>-<uid> when it is unset. Refuses (empty
// path) a fallback folder that is a symlink, not ours, or open to others.
std::filesystem::path user_runtime_dir(std::string_view app_id);

struct InstancePaths {
    std::filesystem::path lock;    // <dir>/<app_id>-sim.lock
    std::filesystem::path socket;  // <dir>/<app_id>-si.sock
};
InstancePaths instance_paths(const std::filesystem::path& dir, std::string_view app_id);

// The running instance's side.
class InstanceOwner {
public:
    InstanceOwner(const InstanceOwner&) = delete;
    InstanceOwner& operator=(const InstanceOwner&) = delete;
    InstanceOwner(InstanceOwner&& o) noexcept;
    ~InstanceOwner();

    int listen_fd() const { return listen_fd_; }

    // Accepts one pending connection and reads its frame, waiting at most `limit` for the sender.
    // Returns none for a bad, oversized, foreign-user or timed-out frame.
    std::optional<HandOff> accept_one(std::chrono::milliseconds limit) const;

    // The two halves of accept_one, so the reading can happen off the main loop: a connection from
    // this user (-1 when none is pending or it is another user's), then its frame (closes the fd).
    int accept_connection() const;
    static std::optional<HandOff> read_frame(int connection, std::chrono::milliseconds limit);

private:
    friend struct InstanceClaim;
    InstanceOwner(int lock_fd, int listen_fd) : lock_fd_(lock_fd), listen_fd_(listen_fd) {}
    int lock_fd_ = -1;
    int listen_fd_ = -1;
};

struct InstanceClaim {
    // Exactly one of these is set: we own the instance, or another process does.
    std::optional<InstanceOwner> owner;
    bool other_running = false;
    std::string error;  // neither: why claiming failed (the program then runs without the hand-off)

    // Takes the lock without waiting. As owner, replaces a stale socket left by a crash and listens.
    static InstanceClaim claim(const InstancePaths& paths);
};

// The second launch's side: tries to connect `attempts` times, `delay` apart, then sends the frame
// with a send time-out. Returns true when the frame was sent.
bool send_handoff(const std::filesystem::path& socket, const HandOff& h, int attempts = 40,
                  std::chrono::milliseconds delay = std::chrono::milliseconds(25),
                  std::chrono::milliseconds send_timeout = std::chrono::milliseconds(10000));

}  // namespace ov::shell
