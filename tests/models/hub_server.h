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
    normal,        // 206 for a Range request, 200 otherwise
    ignore_range,  // always 200 with the whole file
    status,        // answer `status` with a short body
    extra_byte,    // the whole file and one byte more
    stall,         // half the file, then nothing until released
    drop,          // half the file, then the connection is closed
    redirect,      // 302 to the same file under /real/
    empty,         // 200 with an empty body
    slow,          // the file in 4 KiB pieces, one every `slow_ms`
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

    std::atomic<HubMode> mode{HubMode::normal};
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
                m = HubMode::normal;
            }
            auto it = files_.find(path);
            if (it == files_.end()) {
                res.status = 404;
                return;
            }
            content = it->second;
        }
        if (redirected) m = HubMode::normal;
        // The library answers Range requests itself for whole bodies (206 with the slice); the
        // other modes stream chunked bodies, which it leaves alone.
        std::size_t from = 0;
        std::string range = req.get_header_value("Range");
        if (m == HubMode::slow || m == HubMode::stall || m == HubMode::drop) {
            res.status = 200;
            if (range.rfind("bytes=", 0) == 0) {
                from = std::stoull(range.substr(6));
                res.status = 206;
            }
        }
        switch (m) {
            case HubMode::normal: res.set_content(content, "application/octet-stream"); return;
            case HubMode::ignore_range:
                res.status = 200;
                stream(res, std::make_shared<std::string>(content), m);
                return;
            case HubMode::status:
                res.status = status.load();
                stream(res, std::make_shared<std::string>("no"), HubMode::ignore_range);
                return;
            case HubMode::extra_byte:
                res.status = 200;
                res.set_content(content + "x", "application/octet-stream");
                return;
            case HubMode::redirect:
                res.status = 302;
                res.set_header("Location", "/real" + path);
                return;
            case HubMode::empty:
                res.status = 200;
                res.set_content("", "application/octet-stream");
                return;
            case HubMode::stall:
            case HubMode::drop:
            case HubMode::slow: stream(res, std::make_shared<std::string>(content.substr(from)), m); return;
        }
    }

    void stream(httplib::Response& res, std::shared_ptr<std::string> body, HubMode m) {
        res.set_chunked_content_provider("application/octet-stream", [this, body, m, sent = std::size_t{0}](
                                                                         std::size_t, httplib::DataSink& sink) mutable {
            if (sent >= body->size()) {
                sink.done();
                return true;
            }
            if (m == HubMode::slow) {
                std::this_thread::sleep_for(std::chrono::milliseconds(slow_ms.load()));
                if (release_.load()) return false;
                std::size_t n = std::min<std::size_t>(4096, body->size() - sent);
                sink.write(body->data() + sent, n);
                sent += n;
                return true;
            }
            std::size_t half = body->size() / 2;
            if (m == HubMode::ignore_range || sent < half) {
                std::size_t n = m == HubMode::ignore_range ? body->size() : half;
                sink.write(body->data() + sent, n - sent);
                sent = n;
                return true;
            }
            if (m == HubMode::drop) return false;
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
