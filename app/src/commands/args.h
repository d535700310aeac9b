#pragma once
// Reading a call's arguments by key, with the bridge's own failure texts. A failed read throws
// BridgeError, which the dispatcher turns into the reply; nothing of the command has run then.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "commands/call.h"

namespace ov::commands {

// A failure of the bridge itself (missing or mistyped argument, bytes body, state not managed).
// Its text carries no error code.
class BridgeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Args {
public:
    Args(std::string_view command, const Body& body) : command_(command), body_(body) {}

    std::string text(std::string_view key) const;
    std::optional<std::string> optional_text(std::string_view key) const;
    bool flag(std::string_view key) const;
    std::optional<bool> optional_flag(std::string_view key) const;
    nlohmann::json value(std::string_view key) const;
    std::int32_t int32(std::string_view key) const;

private:
    // The value under key, or nullptr when the key is missing (or the body is not an object).
    const nlohmann::json* find(std::string_view key) const;
    const nlohmann::json& require(std::string_view key) const;
    [[noreturn]] void invalid(std::string_view key, std::string_view expected, const nlohmann::json& got) const;

    std::string_view command_;
    const Body& body_;
};

}  // namespace ov::commands
