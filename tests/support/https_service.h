// A data service on the loopback interface over HTTPS, with an authority and a certificate made
// for it at test time, and statuses scripted per path.
#pragma once

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <utility>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/test_authority.h"
#include "support/data_service.h"

namespace ov::test {

// One request as serve() recorded it on arrival, before any wait or reply, so held and stalled
// posts are included.
struct Posted {
    std::string path;
    std::string body;
    std::string content_type;
    std::string user_agent;
};

// The test's thread scripts and inspects while server threads run serve(); mutex_ guards the maps
// and posted_ between them. The client's endpoint is process-wide, so the service built last
// receives the posts, and destroying any instance redirects them.
class HttpsService {
public:
    HttpsService() {
        const std::string d = test_authority().path().string();
        server_ = std::make_unique<httplib::SSLServer>((d + "/server.pem").c_str(), (d + "/server.key").c_str());
        server_->Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
        // Binding comes before the thread starts so that the port the system picks is known to
        // origin(); listen_after_bind() then blocks its thread until stop().
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Set only once the server runs, so the first post cannot come too early. The authority
        // file lets the client verify the certificate made for the test.
        support::set_data_service_endpoint_for_tests({origin(), ca_file(), std::chrono::milliseconds(20000)});
    }
    ~HttpsService() {
        {
            // Setting the flag under the mutex keeps a handler that has just checked its condition
            // from missing the wake-up. Handlers must be let go before stop() and join(), or the
            // join would wait on them.
            std::lock_guard lock(mutex_);
            release_ = true;
            cv_.notify_all();
        }
        server_->stop();
        thread_.join();
        // Later posts then fail at once instead of going to a port that another process may have
        // taken over.
        support::set_data_service_endpoint_for_tests(
            {"https://127.0.0.1:1", ca_file(), std::chrono::milliseconds(2000)});
    }

    std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
    std::string ca_file() const { return (test_authority().path() / "ca.pem").string(); }

    // The statuses the next posts to `path` get, in turn; 200 once they are used up.
    void script(const std::string& path, std::vector<int> statuses) {
        // Statuses are appended: scripting 500 and then 429 for a path gives 500, 429 and then
        // 200.
        std::lock_guard lock(mutex_);
        auto& q = statuses_[path];
        q.insert(q.end(), statuses.begin(), statuses.end());
    }
    // Replies to `path` carry this body (instead of "{}"), sent in chunks of unannounced length
    // when `chunked`.
    void reply_body(const std::string& path, std::string body, bool chunked) {
        std::lock_guard lock(mutex_);
        bodies_[path] = {std::move(body), chunked};
    }
    // Posts to `path` get no answer until the service is destroyed.
    void stall(const std::string& path) {
        std::lock_guard lock(mutex_);
        stalled_[path] = true;
    }
    // Posts to `path` wait until release_held(); `arrived()` counts those that came.
    void hold(const std::string& path) {
        std::lock_guard lock(mutex_);
        held_[path] = true;
    }
    // Lets go of every held path, not just one.
    void release_held() {
        std::lock_guard lock(mutex_);
        held_.clear();
        cv_.notify_all();
    }
    // Waits until `count` posts reached `path` (or the time allowed passed); true when they did.
    bool wait_for_posts(const std::string& path, std::size_t count, std::chrono::milliseconds allowed) {
        std::unique_lock lock(mutex_);
        // Counts all posts since construction, not since this call, so a test that has already
        // seen one post waits for 2 to catch the next. serve() notifies after each recorded post.
        return cv_.wait_for(lock, allowed, [&] {
            std::size_t n = 0;
            for (const auto& p : posted_) n += p.path == path;
            return n >= count;
        });
    }
    std::vector<Posted> posted() {
        std::lock_guard lock(mutex_);
        return posted_;
    }
    std::vector<Posted> posted(const std::string& path) {
        std::vector<Posted> out;
        // posted() takes the mutex itself and returns a copy, so this overload must not hold the
        // lock, and may move entries out of that copy.
        for (auto& p : posted())
            if (p.path == path) out.push_back(p);
        return out;
    }

private:
    // Runs on the server's threads, possibly several at once. It records the post, waits if the
    // path is held or stalled, then replies; the mutex is never kept during the stall or the
    // reply.
    void serve(const httplib::Request& req, httplib::Response& res) {
        int status = 200;
        bool stall = false;
        {
            std::lock_guard lock(mutex_);
            posted_.push_back(
                {req.path, req.body, req.get_header_value("content-type"), req.get_header_value("user-agent")});
            auto& q = statuses_[req.path];
            if (!q.empty()) {
                // The status is taken on arrival, so held posts keep their place in the script
                // whatever order they are released in.
                status = q.front();
                q.pop_front();
            }
            stall = stalled_[req.path];
            cv_.notify_all();
        }
        {
            std::unique_lock lock(mutex_);
            // The wait gives up the mutex, so other posts are still recorded and release_held()
            // can get in.
            cv_.wait(lock, [&] { return !held_[req.path] || release_; });
        }
        while (stall && !release_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        res.status = status;
        std::pair<std::string, bool> reply{"{}", false};
        {
            std::lock_guard lock(mutex_);
            // Looked up after the wait, so a body set while the post was held still applies to it.
            if (auto it = bodies_.find(req.path); it != bodies_.end()) reply = it->second;
        }
        if (!reply.second) {
            res.set_content(reply.first, "application/json");
            return;
        }
        // The provider is called after serve() has returned, so the body needs an owner that
        // outlives this call; the lambda's copy of the pointer is that owner.
        auto body = std::make_shared<std::string>(std::move(reply.first));
        res.set_chunked_content_provider("application/json", [body](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= body->size()) {
                sink.done();
                return true;
            }
            // A body of 200 * 1024 bytes goes out as twelve pieces of 16384 and one of 8192; the
            // next call finds the offset at the end and finishes.
            const std::size_t n = std::min<std::size_t>(16 * 1024, body->size() - offset);
            return sink.write(body->data() + offset, n);
        });
    }

    std::unique_ptr<httplib::SSLServer> server_;
    int port_ = 0;
    std::thread thread_;
    // Atomic because the stall loop reads it without the mutex.
    std::atomic<bool> release_{false};
    std::mutex mutex_;
    std::map<std::string, std::deque<int>> statuses_;
    std::map<std::string, bool> stalled_;
    std::map<std::string, bool> held_;
    std::map<std::string, std::pair<std::string, bool>> bodies_;
    std::condition_variable cv_;
    std::vector<Posted> posted_;
};

}  // namespace ov::test
