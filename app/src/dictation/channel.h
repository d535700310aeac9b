#pragma once
// The dictation channel: an unbounded first-in-first-out queue with any number of senders and one
// receiver, the dictation thread. Sending never blocks and never fails towards the sender; once
// the channel is closed a sent message is dropped. `Dictation` is the registered state through
// which commands and the tray reach the thread.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "dictation/messages.h"

namespace ov::dictation {

class DictationChannel {
public:
    // Any thread. Dropped silently when the channel is closed.
    void send(ToDictation message);

    enum class Receive { message, timeout, closed };
    // Receiver only: waits at most `timeout` for a message.
    Receive receive(ToDictation& out, std::chrono::nanoseconds timeout);

    // Receiver (or shutdown): no further message is accepted; queued ones are dropped.
    void close();
    bool closed() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<ToDictation> queue_;
    bool closed_ = false;
};

using Sender = std::shared_ptr<DictationChannel>;

// The registered state: the sender shared by the commands, the tray and history pruning.
struct Dictation {
    Sender sender;
};

// Any thread: sends one message; a missing state or a closed channel drops it.
void send_to_dictation(const Dictation* dictation, ToDictation message);

// The process's registered Dictation, once the dictation thread runs (none before); used by callers
// that hold no state registry (history pruning).
void set_registered_dictation(std::shared_ptr<Dictation> dictation);
std::shared_ptr<Dictation> registered_dictation();
void send_to_dictation(ToDictation message);

}  // namespace ov::dictation
