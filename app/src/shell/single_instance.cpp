/*
 * Keeps one running instance per lock file and passes a later launch's working directory and
 * arguments to it over a Unix stream socket. InstanceClaim::claim takes the lock first and only
 * then replaces the socket, so the lock alone decides who the owner is. send_handoff writes one
 * frame, a 4-byte big-endian length and the payload from encode_handoff; on the owner's side
 * accept_connection and read_frame take it in and decode_handoff splits it.
 */
#include "shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace ov::shell {

std::string encode_handoff(const HandOff& h) {
    // A NUL goes before each argument, so empty ones survive: cwd "/a" with arguments "x" and ""
    // becomes /a NUL x NUL. Paths and argv strings can't contain a NUL, so nothing needs escaping.
    std::string out = h.cwd;
    for (const auto& a : h.args) {
        out.push_back('\0');
        out += a;
    }
    return out;
}

HandOff decode_handoff(std::string_view payload) {
    HandOff h;
    std::size_t nul = payload.find('\0');
    // With no NUL, nul is npos and the whole payload becomes the cwd, with no arguments.
    h.cwd = std::string(payload.substr(0, nul));
    while (nul != std::string_view::npos) {
        std::size_t next = payload.find('\0', nul + 1);
        // For /a NUL x NUL: nul 2 and next 4 give length 1, "x"; then nul 4 and no next give
        // substr(5), the empty last argument.
        h.args.emplace_back(
            payload.substr(nul + 1, next == std::string_view::npos ? std::string_view::npos : next - nul - 1));
        nul = next;
    }
    return h;
}

std::filesystem::path user_runtime_dir(std::string_view app_id) {
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) return xdg;
    std::string dir = "/tmp/" + std::string(app_id) + "-" + std::to_string(getuid());
    // A directory left by an earlier launch is accepted here; the check below decides whether it
    // can be used.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
    struct stat st {};
    // lstat doesn't follow a symbolic link, so a link under this name fails the directory test.
    // Any group or other permission bit also refuses it: 0755 & 077 is 055. The caller then gets
    // an empty path.
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
        return {};
    }
    return dir;
}

InstancePaths instance_paths(const std::filesystem::path& dir, std::string_view app_id) {
    return {dir / (std::string(app_id) + "-sim.lock"), dir / (std::string(app_id) + "-si.sock")};
}

namespace {

bool fill_address(const std::filesystem::path& p, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const std::string s = p.string();
    // Equal length is refused too, since the zeroed buffer must keep one byte for the terminating
    // NUL.
    if (s.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, s.data(), s.size());
    return true;
}

// Waits until fd is ready for `events` or the deadline passes.
bool wait_fd(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Recomputed on each pass, so an interrupted poll doesn't extend the wait. The cast
        // truncates: less than 1 ms left counts as expired.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, events, 0};
        int r = poll(&p, 1, static_cast<int>(left.count()));
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

// One deadline covers all n bytes, so a sender that trickles data can't stretch it. A peer that
// closes early makes this fail.
bool read_exact(int fd, char* buf, std::size_t n, std::chrono::steady_clock::time_point deadline) {
    while (n > 0) {
        if (!wait_fd(fd, POLLIN, deadline)) return false;
        ssize_t r = ::read(fd, buf, n);
        if (r == 0) return false;
        if (r < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        buf += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

}  // namespace

InstanceOwner::InstanceOwner(InstanceOwner&& o) noexcept : lock_fd_(o.lock_fd_), listen_fd_(o.listen_fd_) {
    // Closing the lock descriptor gives up the lock, so the moved-from object must not close it;
    // claim moves from a temporary.
    o.lock_fd_ = o.listen_fd_ = -1;
}

InstanceOwner::~InstanceOwner() {
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

InstanceClaim InstanceClaim::claim(const InstancePaths& paths) {
    InstanceClaim c;
    // O_CLOEXEC keeps the lock from passing to programs this process starts, which could hold it
    // after this process ends.
    int lock_fd = ::open(paths.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) {
        c.error = "couldn't open " + paths.lock.string() + ": " + std::strerror(errno);
        return c;
    }
    if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first because close may overwrite errno.
        int e = errno;
        ::close(lock_fd);
        if (e == EWOULDBLOCK) {
            c.other_running = true;
        } else {
            c.error = std::string("couldn't lock ") + paths.lock.string() + ": " + std::strerror(e);
        }
        return c;
    }
    // Under the lock: whatever socket is there was left by an instance that is gone.
    ::unlink(paths.socket.c_str());
    sockaddr_un addr;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || !fill_address(paths.socket, addr) ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
        c.error = "couldn't listen on " + paths.socket.string() + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        // Still the one instance: keep the lock so a second launch does not start a second copy.
        c.owner.emplace(InstanceOwner(lock_fd, -1));
        return c;
    }
    ::chmod(paths.socket.c_str(), 0600);
    c.owner.emplace(InstanceOwner(lock_fd, fd));
    return c;
}

int InstanceOwner::accept_connection() const {
    if (listen_fd_ < 0) return -1;
    // The listening socket is non-blocking, so this returns -1 at once when nobody is waiting.
    int conn = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (conn < 0) return -1;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
        ::close(conn);
        return -1;
    }
    return conn;
}

// Takes over conn and closes it on every return path.
std::optional<HandOff> InstanceOwner::read_frame(int conn, std::chrono::milliseconds limit) {
    if (conn < 0) return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{conn};
    auto deadline = std::chrono::steady_clock::now() + limit;
    unsigned char head[4];
    if (!read_exact(conn, reinterpret_cast<char*>(head), 4, deadline)) return std::nullopt;
    std::size_t n = (std::size_t(head[0]) << 24) | (std::size_t(head[1]) << 16) | (std::size_t(head[2]) << 8) | head[3];
    // Checked before the allocation, because the sender's length field can claim almost 4 GiB.
    if (n > kMaxHandOffBytes) return std::nullopt;
    std::string payload(n, '\0');
    if (!read_exact(conn, payload.data(), n, deadline)) return std::nullopt;
    return decode_handoff(payload);
}

std::optional<HandOff> InstanceOwner::accept_one(std::chrono::milliseconds limit) const {
    // Doesn't wait for a connection: limit covers only the reading, and a -1 becomes nullopt.
    return read_frame(accept_connection(), limit);
}

bool send_handoff(const std::filesystem::path& socket, const HandOff& h, int attempts, std::chrono::milliseconds delay,
                  std::chrono::milliseconds send_timeout) {
    std::string payload = encode_handoff(h);
    if (payload.size() > kMaxHandOffBytes) return false;
    sockaddr_un addr;
    if (!fill_address(socket, addr)) return false;
    for (int i = 0; i < attempts; ++i) {
        if (i > 0) std::this_thread::sleep_for(delay);
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        // The time-out also bounds the connect: an owner that stopped accepting (its queue full) makes
        // a blocking connect wait for it; that counts as an owner that does not answer.
        timeval tv{};
        // 1500 ms becomes 1 s and 500000 µs. Zero would mean no time-out at all.
        tv.tv_sec = send_timeout.count() / 1000;
        tv.tv_usec = (send_timeout.count() % 1000) * 1000;
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            int e = errno;
            ::close(fd);
            if (e == EAGAIN || e == EINPROGRESS || e == ETIMEDOUT) return false;
            // Other connect errors, such as a socket not there yet, are tried again after the
            // delay.
            continue;
        }
        std::string frame(4, '\0');
        frame[0] = char((payload.size() >> 24) & 0xff);
        frame[1] = char((payload.size() >> 16) & 0xff);
        frame[2] = char((payload.size() >> 8) & 0xff);
        frame[3] = char(payload.size() & 0xff);
        frame += payload;
        const char* p = frame.data();
        std::size_t left = frame.size();
        bool ok = true;
        while (left > 0) {
            // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end
            // the process. A send may take only part of the frame, hence the loop.
            ssize_t w = ::send(fd, p, left, MSG_NOSIGNAL);
            if (w < 0) {
                if (errno == EINTR) continue;
                ok = false;
                break;
            }
            p += w;
            left -= static_cast<std::size_t>(w);
        }
        ::close(fd);
        // True means the kernel took the whole frame, not that the owner has read it. A failure
        // after connecting isn't retried.
        return ok;
    }
    return false;
}

}  // namespace ov::shell
