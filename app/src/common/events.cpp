#include "common/events.h"

#include <memory>
#include <mutex>

namespace ov {

namespace {
// The sink is swapped as a whole and called outside the lock, so a slow or re-entrant sink never
// blocks other emitters or set_event_sink.
std::mutex g_mutex;
std::shared_ptr<const EventSink> g_sink;

std::shared_ptr<const EventSink> current_sink() {
    std::lock_guard lock(g_mutex);
    return g_sink;
}
}  // namespace

void emit_event(std::string_view event, std::string payload_json) {
    if (auto sink = current_sink()) (*sink)(std::nullopt, std::string(event), std::move(payload_json));
}

void emit_event_to(std::string_view label, std::string_view event, std::string payload_json) {
    if (auto sink = current_sink()) (*sink)(std::string(label), std::string(event), std::move(payload_json));
}

void set_event_sink(EventSink sink) {
    std::shared_ptr<const EventSink> next;
    if (sink) next = std::make_shared<const EventSink>(std::move(sink));
    std::lock_guard lock(g_mutex);
    g_sink = std::move(next);
}

}  // namespace ov
