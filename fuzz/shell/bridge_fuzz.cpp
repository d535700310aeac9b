// Page messages through the bridge: every message gets exactly one reply, and the reply is the
// bridge's JSON form {"ok": value} or {"err": text}. The commands read their arguments in every way
// the real ones do.
#include <cstdint>
#include <string>

#include "commands/dispatcher.h"
#include "commands/state_registry.h"
#include "fuzz_check.h"
#include "shell/bridge.h"

namespace {

// Built on the first call and shared by all later inputs; the commands answer from their arguments
// alone, so one input leaves nothing in them for the next.
ov::commands::CommandTable& table() {
    static ov::commands::CommandTable t = [] {
        ov::commands::CommandTable made;
        using ov::commands::Invocation;
        using ov::commands::Reply;
        made.add("texts", ov::commands::Mode::sync, [](const Invocation& call) {
            return Reply::success({{"a", call.args.text("a")}, {"b", call.args.optional_text("b").value_or("-")}});
        });
        made.add("flags", ov::commands::Mode::sync, [](const Invocation& call) {
            return Reply::success({{"f", call.args.flag("f")}, {"g", call.args.optional_flag("g").value_or(false)}});
        });
        made.add("value", ov::commands::Mode::sync,
                 [](const Invocation& call) { return Reply::success(call.args.value("v")); });
        return made;
    }();
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The predicate is false for the one name "denied:op" and true for any other, so inputs can
    // reach both outcomes.
    static ov::shell::Bridge bridge(table(), [](std::string_view, std::string_view op) { return op != "denied:op"; });
    // The static initializer registers the facility once on the shared bridge, not again for each
    // input; the bool exists only to trigger it.
    static bool facilities = [] {
        bridge.add_facility("window:show", [](std::string_view, const ov::commands::Args& a) {
            return ov::commands::Reply::success(a.optional_text("label").value_or(""));
        });
        return true;
    }();
    (void)facilities;
    static ov::commands::StateRegistry states;
    const std::string_view message(reinterpret_cast<const char*>(data), size);
    // A count, not a flag, so a second reply fails the check as a missing one does. The check
    // follows handle() directly, so a reply must arrive before that returns.
    int replies = 0;
    std::string reply;
    bridge.handle(
        "main", message,
        [&](std::string text) {
            ++replies;
            reply = std::move(text);
        },
        nullptr, &states);
    OV_FUZZ_CHECK(replies == 1, "every message gets exactly one reply");
    // With exceptions off, a reply that is not JSON becomes a discarded value, which is_object()
    // rejects below.
    const auto parsed = nlohmann::json::parse(reply, nullptr, false);
    OV_FUZZ_CHECK(parsed.is_object() && parsed.size() == 1 && (parsed.contains("ok") || parsed.contains("err")),
                  "a reply is {\"ok\": ...} or {\"err\": ...}");
    // The contains() guard is needed: operator[] on a const object must not be given an absent
    // key.
    if (parsed.contains("err")) OV_FUZZ_CHECK(parsed["err"].is_string(), "an error is a text");
    return 0;
}
