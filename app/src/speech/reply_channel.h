// The channel from a worker's reader thread to the request that waits for its reply: one JSON
// message per output line, in order. The receiver learns "disconnected" once the sender is gone
// and every message already sent has been taken; the sender learns when the receiver is gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

namespace ov::speech {

namespace detail {
struct ChannelState {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<nlohmann::json> queue;
    bool sender_alive = true;
    bool receiver_alive = true;
};
}  // namespace detail

class ReplySender {
public:
    explicit ReplySender(std::shared_ptr<detail::ChannelState> s) : s_(std::move(s)) {}
    ReplySender(ReplySender&&) = default;
    ReplySender& operator=(ReplySender&&) = delete;
    ~ReplySender() {
        if (!s_) return;
        {
            std::lock_guard lock(s_->mutex);
            s_->sender_alive = false;
        }
        s_->cv.notify_all();
    }
    // False when the receiving end has been dropped.
    bool send(nlohmann::json message) {
        {
            std::lock_guard lock(s_->mutex);
            if (!s_->receiver_alive) return false;
            s_->queue.push_back(std::move(message));
        }
        s_->cv.notify_all();
        return true;
    }

private:
    std::shared_ptr<detail::ChannelState> s_;
};

enum class RecvStatus { message, timeout, disconnected };

struct Received {
    RecvStatus status;
    nlohmann::json message;  // when status is Message
};

class ReplyReceiver {
public:
    explicit ReplyReceiver(std::shared_ptr<detail::ChannelState> s) : s_(std::move(s)) {}
    ReplyReceiver(ReplyReceiver&&) = default;
    ReplyReceiver& operator=(ReplyReceiver&&) = delete;
    ~ReplyReceiver() {
        if (!s_) return;
        std::lock_guard lock(s_->mutex);
        s_->receiver_alive = false;
        s_->queue.clear();
    }

    Received recv_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(s_->mutex);
        s_->cv.wait_until(lock, deadline, [&] { return !s_->queue.empty() || !s_->sender_alive; });
        if (!s_->queue.empty()) {
            Received r{RecvStatus::message, std::move(s_->queue.front())};
            s_->queue.pop_front();
            return r;
        }
        if (!s_->sender_alive) return {RecvStatus::disconnected, nullptr};
        return {RecvStatus::timeout, nullptr};
    }

private:
    std::shared_ptr<detail::ChannelState> s_;
};

inline std::pair<ReplySender, ReplyReceiver> make_reply_channel() {
    auto s = std::make_shared<detail::ChannelState>();
    return {ReplySender(s), ReplyReceiver(s)};
}

}  // namespace ov::speech
