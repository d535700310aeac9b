#pragma once
// One page call as the bridge delivers it, and its one-shot reply.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace ov::commands {

class AppHandle;
class StateRegistry;

// What a command answers: a JSON value (null when it has none) or an error string.
struct Reply {
    bool ok = true;
    nlohmann::ordered_json value;  // when ok
    std::string error;             // when !ok

    static Reply success(nlohmann::ordered_json v = nullptr) { return {true, std::move(v), {}}; }
    static Reply failure(std::string e) { return {false, nullptr, std::move(e)}; }
};

// Raw bytes instead of JSON: no command accepts them, but the bridge can carry them.
using RawBody = std::vector<std::uint8_t>;
using Body = std::variant<nlohmann::json, RawBody>;

// The reply channel: called exactly once with the reply. The bridge decides on which thread the
// page finally hears of it; a responder must be callable from any thread.
using Responder = std::function<void(Reply)>;

struct Call {
    std::string name;
    Body body = nlohmann::json::object();
    std::string window_label;  // the calling window ("main", "setup", "pill")
    AppHandle* app = nullptr;
    StateRegistry* states = nullptr;
    Responder respond;
};

// Serialises an reply as the page bridge's reply text: {"ok": value} or {"err": "text"}.
std::string reply_text(const Reply& reply);

}  // namespace ov::commands
