// A local HTTPS (or plain http) server for update tests: serves files by path (the feed and packages) with an
// authority and a certificate made at test time, and counts the requests of each path.
#pragma once

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/test_authority.h"

namespace ov::test {

class FeedServer {
public:
    // `tls` false: a plain http server (what a redirect must not lead to).
    explicit FeedServer(bool tls = true) : tls_(tls) {
        const std::string d = test_authority().path().string();
        if (tls)
            server_ = std::make_unique<httplib::SSLServer>((d + "/server.pem").c_str(), (d + "/server.key").c_str());
        else server_ = std::make_unique<httplib::Server>();
        server_->Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            ++hits_[req.path];
            if (auto to = redirects_.find(req.path); to != redirects_.end()) {
                res.set_redirect(to->second, 302);
                return;
            }
            auto it = files_.find(req.path);
            if (it == files_.end()) {
                res.status = 404;
                return;
            }
            res.status = 200;
            res.set_content(it->second, "application/octet-stream");
        });
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FeedServer() {
        server_->stop();
        thread_.join();
    }

    std::string url(const std::string& path) const {
        return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
    }
    static std::string ca_file() { return (test_authority().path() / "ca.pem").string(); }

    void put(const std::string& path, std::string body) {
        std::lock_guard lock(mutex_);
        files_[path] = std::move(body);
    }
    // Answers `path` with a redirect to `location`.
    void redirect(const std::string& path, std::string location) {
        std::lock_guard lock(mutex_);
        redirects_[path] = std::move(location);
    }
    int hits(const std::string& path) {
        std::lock_guard lock(mutex_);
        return hits_[path];
    }
    int total_hits() {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (auto& [p, h] : hits_) n += h;
        return n;
    }

private:
    bool tls_;
    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::map<std::string, std::string> files_;
    std::map<std::string, std::string> redirects_;
    std::map<std::string, int> hits_;
};

}  // namespace ov::test
