#include "models/download.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app_config.h"
#include "common/events.h"
#include "common/json_util.h"
#include "common/sha256.h"
#include "common/unicode.h"
#include "net/http.h"
#include "speech/speech_status.h"
#include "state/app_state.h"
#include "state/settings.h"
#include "usage/usage.h"

namespace ov::models {

std::string user_agent() { return "Orvanta/" + std::string(config::identity().version); }

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string_view http_reason_phrase(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "<unknown status code>";
    }
}

namespace {

std::string errno_text(int err) { return std::strerror(err); }
std::string disk_error(int err) { return "download_disk: " + errno_text(err); }

// SHA-256 on a thread of its own, so hashing overlaps receiving and writing. Data travels in
// blocks of 1 MiB from a small pool: libcurl hands the body over 16 KiB at a time, and one
// hand-off per block (instead of per piece) keeps the two threads from waking each other up
// thousands of times a second. A pool with every block queued makes the feeder wait.
class Hasher {
public:
    static constexpr std::size_t kBlockSize = 1u << 20;
    using Block = std::unique_ptr<unsigned char[]>;

    Hasher() {
        thread_ = std::thread([this] { run(); });
    }
    ~Hasher() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            queue_.clear();  // abandoned: the digest is not wanted
            done_ = true;
        }
        ready_.notify_one();
        thread_.join();
    }
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;

    // A block of kBlockSize bytes to fill and pass to feed().
    Block take() {
        std::unique_lock lock(mutex_);
        space_.wait(lock, [&] { return !free_.empty() || queue_.size() + busy_ < kMaxBlocks; });
        if (free_.empty()) {
            lock.unlock();
            return std::make_unique_for_overwrite<unsigned char[]>(kBlockSize);
        }
        Block b = std::move(free_.back());
        free_.pop_back();
        return b;
    }
    // Hashes the first n bytes of a block from take(), after everything fed before it.
    void feed(Block block, std::size_t n) {
        {
            std::lock_guard lock(mutex_);
            queue_.emplace_back(std::move(block), n);
        }
        ready_.notify_one();
    }
    // Drops what was fed so far and starts a fresh digest.
    void restart() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [&] { return queue_.empty() && !busy_; });
        sha_.reset();
    }
    std::string finish() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        ready_.notify_one();
        thread_.join();
        return sha_.hex_digest();
    }

private:
    static constexpr std::size_t kMaxBlocks = 16;

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ready_.wait(lock, [&] { return !queue_.empty() || done_; });
            if (queue_.empty()) return;
            auto [block, n] = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            lock.unlock();
            sha_.update(block.get(), n);
            lock.lock();
            busy_ = false;
            free_.push_back(std::move(block));
            space_.notify_one();
            idle_.notify_all();
        }
    }

    Sha256 sha_;
    std::mutex mutex_;
    std::condition_variable ready_, space_, idle_;
    std::deque<std::pair<Block, std::size_t>> queue_;
    std::vector<Block> free_;
    bool busy_ = false;
    bool done_ = false;
    std::thread thread_;
};

// One download's shared context: client, progress and its throttle.
struct DownloadContext {
    std::string id;
    std::string hub;
    fs::path models_dir;
    DownloadProgress& progress;
    const DownloadOptions& options;
    net::Client& client;
    Clock::time_point last_event;
    std::uint64_t last_sent = 0;  // "done" of the last event
};

// Sends "model-progress" for `done` unless one went out less than the interval ago.
void send_model_progress(DownloadContext& ctx, std::uint64_t done) {
    auto now = Clock::now();
    if (now - ctx.last_event < kProgressInterval) return;
    ctx.last_event = now;
    ctx.last_sent = done;
    ordered_json payload = ordered_json::object();
    payload["id"] = ctx.id;
    payload["done"] = done;
    payload["total"] = ctx.progress.total;
    emit_event("model-progress", dump_compact(payload));
}

void emit_model_progress(DownloadContext& ctx, std::uint64_t done) {
    ctx.progress.done.store(done);
    send_model_progress(ctx, done);
}

// While the server sends nothing, the bytes that came in the last interval before the pause
// are reported too: the bar must not stay behind what is already on disk.
void emit_pending_progress(DownloadContext& ctx) {
    const std::uint64_t done = ctx.progress.done.load();
    if (done != ctx.last_sent) send_model_progress(ctx, done);
}

// The state of one GET while the body streams in.
struct Transfer {
    DownloadContext& ctx;
    const fs::path& part;
    std::uint64_t offset;
    std::uint64_t have;
    Hasher& sha;
    bool started = false;
    int fd = -1;
    std::uint64_t count = 0;
    std::string error;    // set when a callback stops the transfer
    Hasher::Block block;  // body bytes not yet written, gathered into one large write
    std::size_t filled = 0;

    // Called once the final response's status is known, before any body byte is written.
    bool begin(long status) {
        started = true;
        if (status < 200 || status > 299) {
            error = "download_network: HTTP " + std::to_string(status) + " " + std::string(http_reason_phrase(status));
            return false;
        }
        if (have > 0 && status != 206) {
            have = 0;  // the server sends the whole file: start over
            sha.restart();
        }
        fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (have > 0 ? O_APPEND : O_TRUNC), 0644);
        if (fd < 0) {
            error = disk_error(errno);
            return false;
        }
        count = have;
        return true;
    }

    bool chunk(const char* data, std::size_t n) {
        count += n;
        while (n > 0) {
            if (!block) block = sha.take();
            std::size_t take = std::min(n, Hasher::kBlockSize - filled);
            std::memcpy(block.get() + filled, data, take);
            filled += take;
            data += take;
            n -= take;
            if (filled == Hasher::kBlockSize && !flush()) return false;
        }
        emit_model_progress(ctx, offset + count);
        return true;
    }

    // Writes the gathered bytes to the file and passes them on to the digest. Runs when a block
    // is full and once more when the transfer ends for any reason, so the ".part" file holds every
    // byte received before a cancel or a failure.
    bool flush() {
        if (filled == 0) return true;
        std::size_t written = 0;
        while (written < filled) {
            ssize_t w = ::write(fd, block.get() + written, filled - written);
            if (w < 0) {
                if (errno == EINTR) continue;
                error = disk_error(errno);
                filled = 0;
                return false;
            }
            written += static_cast<std::size_t>(w);
        }
        sha.feed(std::move(block), filled);
        filled = 0;
        return true;
    }

    void close_file() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

std::string fetch_file(DownloadContext& ctx, const ModelFile& file, std::uint64_t offset) {
    const fs::path final_path = ctx.models_dir / file.file;
    const fs::path part = ctx.models_dir / (file.file + ".part");

    Hasher sha;
    std::error_code ec;
    std::uint64_t have = 0;
    if (auto size = fs::file_size(part, ec); !ec) have = size;
    if (have >= file.size) {
        fs::remove(part, ec);
        have = 0;
    }
    if (have > 0) {
        int fd = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return disk_error(errno);
        std::uint64_t hashed = 0;
        Hasher::Block buf;
        while (hashed < have) {
            if (!buf) buf = sha.take();  // reads of 1 MiB, straight into the digest's block
            ssize_t n = ::read(fd, buf.get(), Hasher::kBlockSize);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                int err = errno;
                ::close(fd);
                return disk_error(err);
            }
            if (n == 0) break;
            std::size_t take =
                static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(n), have - hashed));
            sha.feed(std::move(buf), take);
            hashed += take;
        }
        ::close(fd);
        have = hashed;
    }

    Transfer t{ctx, part, offset, have, sha};
    net::Request request;
    request.url = ctx.hub + file.repo + "/resolve/" + file.revision + "/" + file.file;
    request.user_agent = user_agent();
    request.connect_timeout = ctx.options.connect_timeout;
    request.total_timeout = std::chrono::milliseconds(0);  // a large model takes what it takes
    request.idle_timeout = ctx.options.read_timeout;
    request.max_body_bytes = net::kNoBodyLimit;  // the size check comes after, with the digest
    request.cancel = &ctx.progress.cancel;
    request.follow_redirects = true;
    request.resume_from = have;
    request.receive_buffer_bytes = 512 * 1024;
    request.on_start = [&t](long status) { return t.begin(status); };
    request.on_body = [&t](std::string_view piece) { return t.chunk(piece.data(), piece.size()); };
    request.on_tick = [&ctx] { emit_pending_progress(ctx); };

    auto sent = ctx.client.perform(request);
    // A write that fails here would have failed before whatever stopped the transfer: it wins.
    const bool flushed = t.flush();
    if (!sent || !flushed) {
        t.close_file();
        if (!t.error.empty()) return t.error;
        if (sent.error().code == net::kCancelled) return "download_canceled";
        return "download_network: " + sent.error().detail;
    }
    if (::close(t.fd) != 0) {
        t.fd = -1;
        return disk_error(errno);
    }
    t.fd = -1;

    std::string digest = sha.finish();
    if (t.count == file.size && digest == file.sha256) {
        fs::rename(part, final_path, ec);
        if (ec) return "download_disk: " + ec.message();
        return {};
    }
    fs::remove(part, ec);
    return "download_bad_file: " + file.file + " (" + std::to_string(t.count) + " bytes, sha256 " + digest + ")";
}

std::string hub_address(state::AppState& state) {
    json v;
    {
        auto db = state.db.lock();
        v = state::get_setting(*db, kHubSettingKey);
    }
    std::string hub =
        v.is_string() && !v.get_ref<const std::string&>().empty() ? v.get<std::string>() : std::string(kDefaultHub);
    if (hub.back() != '/') hub += '/';
    return hub;
}

// Steps 4 to 8: folder, client, and the two files.
std::string run_download(state::AppState& state, const ModelEntry& entry, DownloadProgress& progress,
                         const DownloadOptions& options) {
    std::error_code ec;
    fs::create_directories(state.models_dir, ec);
    if (ec) return "download_disk: " + ec.message();

    net::Client client;
    DownloadContext ctx{entry.id, hub_address(state), state.models_dir, progress, options, client, Clock::now()};

    const ModelFile& vad = options.cat->vad;
    {
        // Two downloads may both find the VAD file missing: one fetches it, the other waits and
        // then sees it installed. The wait gives way to a cancel.
        std::unique_lock lock(state.downloads.vad_fetch, std::defer_lock);
        while (!lock.try_lock()) {
            if (progress.cancel.load()) return "download_canceled";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!model_installed(state.models_dir, vad)) {
            std::string failed = fetch_file(ctx, vad, 0);
            if (!failed.empty()) return failed;
        }
    }
    return fetch_file(ctx, *entry.file, vad.size);
}

std::string result_word(const std::string& result) {
    if (result.empty()) return "ok";
    auto colon = result.find(':');
    return std::string(trim_white_space(std::string_view(result).substr(0, colon)));
}

}  // namespace

std::string download_model_file(const std::shared_ptr<state::AppState>& state, std::string_view id,
                                const DownloadOptions& options) {
    auto entry = options.cat->find(id);
    if (!entry) return "bad_model";

    emit_event("models-changed", "null");
    const auto started = Clock::now();

    std::shared_ptr<DownloadProgress> progress;
    {
        auto map = state->downloads.running.lock();
        if (!map->contains(entry->id)) {
            progress = std::make_shared<DownloadProgress>(entry->file->size + options.cat->vad.size);
            map->emplace(entry->id, progress);
        }
    }
    std::string result;
    if (!progress) {
        result = "download_busy";
    } else {
        try {
            result = run_download(*state, *entry, *progress, options);
        } catch (const std::exception& e) {
            result = std::string("failed: ") + e.what();
        }
        auto map = state->downloads.running.lock();
        auto it = map->find(entry->id);
        if (it != map->end() && it->second == progress) map->erase(it);
    }
    emit_event("models-changed", "null");
    {
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count();
        auto db = state->db.lock();
        usage::track_usage(*db, "model_downloaded",
                           json{{"model", entry->id},
                                {"result", result_word(result)},
                                {"seconds", static_cast<std::uint64_t>(seconds)}});
    }
    if (!result.empty()) return result;

    auto current = current_model(*state, *options.cat);
    if (!current || current->id == entry->id) {
        try {
            auto db = state->db.lock();
            state::put_setting(*db, "model", json(entry->id));
        } catch (const std::exception& e) {
            return std::string("failed: ") + e.what();
        }
        emit_event("settings-changed", "null");
    }
    speech::start_preload(state);
    return {};
}

bool cancel_download(state::AppState& state, std::string_view id) {
    auto map = state.downloads.running.lock();
    auto it = map->find(std::string(id));
    if (it == map->end()) return false;
    it->second->cancel.store(true);
    return true;
}

bool cancel_download_and_wait(state::AppState& state, std::string_view id, std::chrono::milliseconds limit) {
    if (!cancel_download(state, id)) return true;
    auto deadline = Clock::now() + limit;
    for (;;) {
        {
            auto map = state.downloads.running.lock();
            if (!map->contains(std::string(id))) return true;
        }
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace ov::models
