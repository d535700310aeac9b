/*
 * Runs a small HTTP/1.1 server on loopback, with one thread that accepts and one more for each
 * connection. A connection thread reads a request, picks a reply, records the request and only
 * then acts on the reply, so a test can see a request whose client is still waiting. The mutex
 * guards the script, the records and the thread list, and the condition variable wakes tests that
 * wait for a count. Stopping works through a pipe that each poll watches: its one byte is never
 * read, so it stays readable for all threads.
 */
#include "common/time_scale.h"
#include "cleanup/fake_provider.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace ov::test {
namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return std::string(s);
}

// send may take only part of the data, so this loops until nothing is left. MSG_NOSIGNAL turns a
// client that hung up into a false return instead of a SIGPIPE that would end the test process.
bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// A status outside the list still gets a phrase, so a scripted 503 goes out as "HTTP/1.1 503
// Status".
const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

}  // namespace

// Stored names are already lower case, so only the name asked for is lowered. With a repeated
// header the first one wins.
std::string RecordedRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (k == lower(std::string(name))) return v;
    return {};
}

bool RecordedRequest::has_header(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return h.first == lower(std::string(name)); });
}

FakeProvider::FakeProvider() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket");
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname reads back below, so servers
    // running side by side do not collide.
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind");
    if (::listen(listen_fd_, 64) != 0) throw std::runtime_error("listen");
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // Started last, because accept_loop needs both the listening socket and the stop pipe.
    acceptor_ = std::thread([this] { accept_loop(); });
}

FakeProvider::~FakeProvider() {
    (void)!::write(stop_pipe_[1], "x", 1);
    // Only the acceptor adds to connections_, so once it has ended the swap below gets the
    // complete list.
    acceptor_.join();
    std::vector<std::thread> conns;
    {
        std::lock_guard lock(mutex_);
        conns.swap(connections_);
    }
    // Joined without the mutex: serve takes it to record a request and would never finish if it
    // were held here.
    for (auto& t : conns) t.join();
    ::close(listen_fd_);
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
}

std::string FakeProvider::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeProvider::push(ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(reply));
}

void FakeProvider::set_handler(std::function<ScriptedReply(const RecordedRequest&)> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

std::vector<RecordedRequest> FakeProvider::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Returns whether the count was reached, even if that happened just at the deadline. True says the
// requests were recorded, not that their replies were sent.
bool FakeProvider::wait_for_requests(std::size_t n, std::chrono::milliseconds deadline) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, ov::test::scaled(deadline), [&] { return requests_.size() >= n; });
}

// Counts only hang-ups during a never_answer reply; a connection dropped in another state does not
// add to it.
bool FakeProvider::wait_for_abandoned(std::size_t n, std::chrono::milliseconds deadline) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, ov::test::scaled(deadline), [&] { return abandoned_ >= n; });
}

// Blocks without a timeout on the descriptor and the stop pipe together. Stop is checked first, so
// it wins over waiting data. Any event on fd counts, also a hang-up or an error, which the
// caller's next recv then reports.
bool FakeProvider::wait_readable(int fd) const {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    for (;;) {
        int rc = ::poll(fds, 2, -1);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0 || (fds[1].revents & POLLIN)) return false;
        if (fds[0].revents) return true;
    }
}

void FakeProvider::accept_loop() {
    for (;;) {
        if (!wait_readable(listen_fd_)) return;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        // The thread closes its own descriptor, so each return inside serve ends the connection
        // for the client.
        connections_.emplace_back([this, fd] {
            serve(fd);
            ::close(fd);
        });
    }
}

void FakeProvider::serve(int fd) {
    // Holds bytes received but not yet used. What follows one request stays here as the start of
    // the next.
    std::string buf;
    char chunk[16384];
    for (;;) {  // requests on this connection
        std::size_t head_end;
        while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
            if (!wait_readable(fd)) return;
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return;
            buf.append(chunk, static_cast<std::size_t>(n));
            // Gives up on a head that has not ended within 1 MiB. The body loop further down has
            // no such limit.
            if (buf.size() > (1u << 20)) return;
            // Checked as soon as the first byte is there, since such a client may never send the
            // blank line that the loop waits for.
            if (!std::isupper(static_cast<unsigned char>(buf[0]))) {  // not HTTP (a TLS hello, for one)
                send_all(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                return;
            }
        }
        RecordedRequest req;
        std::string head = buf.substr(0, head_end);
        buf.erase(0, head_end + 4);
        std::size_t line_end = head.find("\r\n");
        std::string request_line = head.substr(0, line_end);
        // First and last space delimit the target: in "GET /v1/models HTTP/1.1" they are at 3 and
        // 14, so the target is the 10 characters from 4. With a single space both are equal and
        // the line is refused.
        std::size_t sp1 = request_line.find(' ');
        std::size_t sp2 = request_line.rfind(' ');
        if (sp1 == std::string::npos || sp2 <= sp1 || request_line.compare(sp2 + 1, 5, "HTTP/") != 0) {
            send_all(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;  // not HTTP (a TLS hello, for one)
        }
        req.method = request_line.substr(0, sp1);
        req.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
        std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
        std::size_t content_length = 0;
        while (pos < head.size()) {
            std::size_t e = head.find("\r\n", pos);
            // The head was cut before its final blank line, so its last header has no line break
            // after it.
            if (e == std::string::npos) e = head.size();
            std::string line = head.substr(pos, e - pos);
            pos = e + 2;
            std::size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string name = lower(line.substr(0, colon));
            std::string value = trim(std::string_view(line).substr(colon + 1));
            // Must come before the moves below, which empty the value.
            if (name == "content-length") content_length = std::stoul(value);
            req.headers.emplace_back(std::move(name), std::move(value));
        }
        while (buf.size() < content_length) {
            if (!wait_readable(fd)) return;
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return;
            buf.append(chunk, static_cast<std::size_t>(n));
        }
        req.body = buf.substr(0, content_length);
        buf.erase(0, content_length);

        ScriptedReply reply;
        {
            std::lock_guard lock(mutex_);
            if (handler_) {
                // Runs with the mutex held, so a handler must not call push, requests or the wait
                // functions of this server: they would lock it again.
                reply = handler_(req);
            } else if (!queue_.empty()) {
                reply = std::move(queue_.front());
                queue_.pop_front();
            } else {
                reply.status = 500;
                reply.body = "{\"error\":\"no scripted reply\"}";
            }
            requests_.push_back(std::move(req));
            cv_.notify_all();
        }
        if (reply.delay.count() > 0) {
            pollfd p{stop_pipe_[0], POLLIN, 0};
            // Serves as a sleep that stopping can cut short: 0 means the delay has passed, more
            // than 0 that the server is ending.
            if (::poll(&p, 1, static_cast<int>(reply.delay.count())) > 0) return;
        }
        if (reply.close_without_reply) return;
        if (reply.never_answer) {
            // Until the server stops or the client hangs up.
            while (wait_readable(fd)) {
                // Further data is dropped; an end or error of the connection counts as abandoned.
                // Leaving the loop because the server stops does not.
                ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n > 0) continue;
                std::lock_guard lock(mutex_);
                ++abandoned_;
                cv_.notify_all();
                return;
            }
            return;
        }
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
        out += "Content-Type: " + reply.content_type + "\r\n";
        // Gives the full size even when the body will stall, so the client keeps waiting for the
        // missing half.
        out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
        out += "Connection: keep-alive\r\n\r\n";
        if (reply.stall_mid_body) {
            out += reply.body.substr(0, reply.body.size() / 2);
            send_all(fd, out);
            pollfd p{stop_pipe_[0], POLLIN, 0};
            // Watches only the stop pipe, so the connection stays open until the server ends, even
            // if the client has left.
            while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
            }
            return;
        }
        out += reply.body;
        if (!send_all(fd, out)) return;
    }
}

std::uint16_t closed_port() {
    // Binding without listen reserves a free port just long enough to learn its number; connecting
    // to it is then refused.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace ov::test
