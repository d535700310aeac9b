#pragma once
// A loopback HTTP server that stands in for a cleanup provider: it records every request (method,
// target, headers, body) and plays scripted replies, or misbehaves on purpose (never answers,
// stalls in the middle of a body).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ov::test {

struct RecordedRequest {
    std::string method;
    std::string target;                                        // path and query
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, in order
    std::string body;
    // The value of the header, or "" when absent; `has_header` tells them apart.
    std::string header(std::string_view name) const;
    bool has_header(std::string_view name) const;
};

struct ScriptedReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};  // before the reply starts
    bool never_answer = false;           // keep the connection open, send nothing
    bool stall_mid_body = false;         // send the headers and half the body, then nothing
    bool close_without_reply = false;    // close the connection at once
};

class FakeProvider {
public:
    FakeProvider();
    ~FakeProvider();
    FakeProvider(const FakeProvider&) = delete;
    FakeProvider& operator=(const FakeProvider&) = delete;

    // "http://127.0.0.1:<port>"
    std::string base_url() const;
    std::uint16_t port() const { return port_; }

    // Replies are played in order; when none is left the server answers 500.
    void push(ScriptedReply reply);
    // Or a function that answers every request (takes precedence over the queue).
    void set_handler(std::function<ScriptedReply(const RecordedRequest&)> handler);

    std::vector<RecordedRequest> requests() const;
    // Waits until at least n requests arrived or the deadline passes; returns whether they did.
    bool wait_for_requests(std::size_t n, std::chrono::milliseconds deadline) const;
    // Waits until a client hung up on a request it was never answered.
    bool wait_for_abandoned(std::size_t n, std::chrono::milliseconds deadline) const;

private:
    void accept_loop();
    void serve(int fd);
    bool wait_readable(int fd) const;  // false once the server stops

    int listen_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::thread acceptor_;
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::deque<ScriptedReply> queue_;
    std::function<ScriptedReply(const RecordedRequest&)> handler_;
    std::vector<RecordedRequest> requests_;
    std::size_t abandoned_ = 0;
    std::vector<std::thread> connections_;
};

// A port on loopback where nothing listens (bound, then closed).
std::uint16_t closed_port();

}  // namespace ov::test
