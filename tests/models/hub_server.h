// A model hub on the loopback interface for the download tests, with scripted misbehaviour.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace ov::test {

enum class HubMode {
    Normal,       // 206 for a Range request, 200 otherwise
    IgnoreRange,  // always 200 with the whole file
    Status,       // answer `status` with a short body
    ExtraByte,    // the whole file and one byte more
    Stall,        // half the file, then nothing until released
    Drop,         // half the file, then the connection is closed
    Redirect,     // 302 to the same file under /real/
    Empty,        // 200 with an empty body
    Slow,         // the file in 4 KiB pieces, one every `slow_ms`
};

struct HubRequest {
    std::string path;
    std::string range;  // the Range header, empty when absent
};

class HubServer {
public:
    HubServer() {
        auto handler = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
        server_.Get(R"(/.*)", handler);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~HubServer() {
        release_.store(true);
        server_.stop();
        thread_.join();
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    void add(const std::string& path, std::string content) {
        std::lock_guard lock(mutex_);
        files_[path] = std::move(content);
    }
    std::vector<HubRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    std::atomic<HubMode> mode{HubMode::Normal};
    std::atomic<int> status{404};
    std::atomic<int> slow_ms{10};
    // Paths ("/…" ending in this) that are always served normally, whatever the mode.
    std::string normal_suffix;

private:
    void serve(const httplib::Request& req, httplib::Response& res) {
        std::string path = req.path;
        HubMode m = mode.load();
        bool redirected = path.rfind("/real/", 0) == 0;
        if (redirected) path = path.substr(5);
        std::string content;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back({req.path, req.get_header_value("Range")});
            if (!normal_suffix.empty() && path.size() >= normal_suffix.size() &&
                path.compare(path.size() - normal_suffix.size(), normal_suffix.size(), normal_suffix) == 0) {
                m = HubMode::Normal;
            }
            auto it = files_.find(path);
            if (it == files_.end()) {
                res.status = 404;
                return;
            }
            content = it->second;
        }
        if (redirected) m = HubMode::Normal;
        // The library answers Range requests itself for whole bodies (206 with the slice); the
        // other modes stream chunked bodies, which it leaves alone.
        std::size_t from = 0;
        std::string range = req.get_header_value("Range");
        if (m == HubMode::Slow || m == HubMode::Stall || m == HubMode::Drop) {
            res.status = 200;
            if (range.rfind("bytes=", 0) == 0) {
                from = std::stoull(range.substr(6));
                res.status = 206;
            }
        }
        switch (m) {
            case HubMode::Normal: res.set_content(content, "application/octet-stream"); return;
            case HubMode::IgnoreRange:
                res.status = 200;
                stream(res, std::make_shared<std::string>(content), m);
                return;
            case HubMode::Status:
                res.status = status.load();
                stream(res, std::make_shared<std::string>("no"), HubMode::IgnoreRange);
                return;
            case HubMode::ExtraByte:
                res.status = 200;
                res.set_content(content + "x", "application/octet-stream");
                return;
            case HubMode::Redirect:
                res.status = 302;
                res.set_header("Location", "/real" + path);
                return;
            case HubMode::Empty:
                res.status = 200;
                res.set_content("", "application/octet-stream");
                return;
            case HubMode::Stall:
            case HubMode::Drop:
            case HubMode::Slow: stream(res, std::make_shared<std::string>(content.substr(from)), m); return;
        }
    }

    void stream(httplib::Response& res, std::shared_ptr<std::string> body, HubMode m) {
        res.set_chunked_content_provider("application/octet-stream", [this, body, m, sent = std::size_t{0}](
                                                                         std::size_t, httplib::DataSink& sink) mutable {
            if (sent >= body->size()) {
                sink.done();
                return true;
            }
            if (m == HubMode::Slow) {
                std::this_thread::sleep_for(std::chrono::milliseconds(slow_ms.load()));
                if (release_.load()) return false;
                std::size_t n = std::min<std::size_t>(4096, body->size() - sent);
                sink.write(body->data() + sent, n);
                sent += n;
                return true;
            }
            std::size_t half = body->size() / 2;
            if (m == HubMode::IgnoreRange || sent < half) {
                std::size_t n = m == HubMode::IgnoreRange ? body->size() : half;
                sink.write(body->data() + sent, n - sent);
                sent = n;
                return true;
            }
            if (m == HubMode::Drop) return false;
            while (!release_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return false;
        });
    }

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> files_;
    std::vector<HubRequest> requests_;
    std::atomic<bool> release_{false};
};

}  // namespace ov::test
