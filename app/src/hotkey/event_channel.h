#pragma once
// The host's unbounded first-in-first-out channel of messages for the application: the hook
// sends without ever waiting for the writer; the writer takes everything queued at once.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "hotkey/host_protocol.h"

namespace ov::hotkey {

class EventChannel {
public:
    void send(FromHost msg) {
        {
            std::lock_guard lk(mutex_);
            queue_.push_back(std::move(msg));
        }
        ready_.notify_one();
    }

    // Blocks until at least one message is queued, then moves all of them into `out`.
    void receive_all(std::vector<FromHost>& out) {
        std::unique_lock lk(mutex_);
        ready_.wait(lk, [&] { return !queue_.empty(); });
        out.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
        queue_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<FromHost> queue_;
};

}  // namespace ov::hotkey
