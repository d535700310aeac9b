// The dictation channel and the registered sender.

#include "dictation/channel.h"

namespace ov::dictation {

void DictationChannel::send(ToDictation message) {
    {
        std::lock_guard lk(mutex_);
        if (closed_) return;
        queue_.push_back(std::move(message));
    }
    // Notified after the lock is released, so the woken receiver need not wait for the sender to
    // let go of the mutex.
    ready_.notify_one();
}

DictationChannel::Receive DictationChannel::receive(ToDictation& out, std::chrono::nanoseconds timeout) {
    std::unique_lock lk(mutex_);
    if (!ready_.wait_for(lk, timeout, [&] { return closed_ || !queue_.empty(); })) return Receive::timeout;
    if (closed_) return Receive::closed;
    out = std::move(queue_.front());
    queue_.pop_front();
    return Receive::message;
}

void DictationChannel::close() {
    // The queued messages are swapped out under the lock but destroyed when the function returns,
    // so their destructors never run while the mutex is held.
    std::deque<ToDictation> dropped;
    {
        std::lock_guard lk(mutex_);
        closed_ = true;
        dropped.swap(queue_);
    }
    ready_.notify_all();
}

bool DictationChannel::closed() const {
    std::lock_guard lk(mutex_);
    return closed_;
}

void send_to_dictation(const Dictation* dictation, ToDictation message) {
    if (dictation && dictation->sender) dictation->sender->send(std::move(message));
}

namespace {
std::mutex g_registered_mutex;
std::shared_ptr<Dictation> g_registered;
}  // namespace

void set_registered_dictation(std::shared_ptr<Dictation> dictation) {
    std::lock_guard lk(g_registered_mutex);
    g_registered = std::move(dictation);
}

std::shared_ptr<Dictation> registered_dictation() {
    std::lock_guard lk(g_registered_mutex);
    return g_registered;
}

void send_to_dictation(ToDictation message) {
    // The copied pointer keeps the state alive through the send even if another thread registers a
    // different one meanwhile, and the registration lock is already free by then.
    auto d = registered_dictation();
    send_to_dictation(d.get(), std::move(message));
}

}  // namespace ov::dictation
