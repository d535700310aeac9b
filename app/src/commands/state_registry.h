#pragma once
// The shell's state registry: how command handlers reach AppState, the Dictation sender and the
// tray record. Each type is registered at most once; a second registration is ignored.
#include <any>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "commands/args.h"

namespace ov::commands {

class StateRegistry {
public:
    // Returns false (and keeps the first) when a state of this type is already registered.
    template <class T>
    bool manage(std::shared_ptr<T> state) {
        std::lock_guard lock(mutex_);
        return states_.emplace(std::type_index(typeid(T)), std::move(state)).second;
    }

    template <class T>
    std::shared_ptr<T> try_get() const {
        std::lock_guard lock(mutex_);
        auto it = states_.find(std::type_index(typeid(T)));
        if (it == states_.end()) return nullptr;
        return std::any_cast<std::shared_ptr<T>>(it->second);
    }

    // For command handlers: a missing state is the bridge's "not managed" failure.
    template <class T>
    std::shared_ptr<T> get(const char* name) const {
        auto s = try_get<T>();
        if (!s) throw BridgeError(std::string("state not managed for field `") + name + "`");
        return s;
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::any> states_;
};

}  // namespace ov::commands
