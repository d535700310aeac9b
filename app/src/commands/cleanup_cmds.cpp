// The cleanup-key commands over the key store and the model-list and test commands over the
// cleanup area; the key never leaves these functions except in its masked form.
#include "commands/cleanup_cmds.h"

#include <exception>
#include <vector>

#include "cleanup/cleanup_job.h"
#include "cleanup/model_lists.h"
#include "cleanup/trials.h"
#include "commands/async_runtime.h"
#include "common/events.h"
#include "common/unicode.h"
#include "platform/credentials/key_store.h"
#include "state/app_state.h"
#include "state/settings.h"

namespace ov::commands {

namespace credentials = ov::platform::credentials;

namespace {

// The selected provider, read under the database lock and released before the key store is asked.
Result<std::string> selected_provider(state::AppState& state) {
    // A settings failure becomes an Error here, so each caller chooses its own answer: cleanup_key
    // replies null, while the set and clear commands report the detail.
    try {
        return state::load_settings(state).cleanup_provider;
    } catch (const std::exception& e) {
        return Error{"failed", e.what()};
    }
}

void emit_settings_changed() { emit_event("settings-changed", "null"); }

// Runs a handler's work on the blocking pool; a task that cannot start or throws is a failure.
template <class F>
Reply on_blocking_pool(F fn) {
    // get() holds the calling async worker until the work is done and rethrows what the work
    // threw, so a task that could not start and one that failed end in the same "failed: ..."
    // reply.
    try {
        return run_blocking(std::move(fn)).get();
    } catch (const std::exception& e) {
        return Reply::failure(failed(e.what()));
    }
}

}  // namespace

// Records the byte offset at which each character starts, so the cut never falls inside a
// multi-byte character. For "sk-abcdef" there are nine starts; the fourth from the end is offset
// 5, which leaves "cdef" behind the bullets. A key of four characters or fewer is shown whole. The
// loop relies on decode_utf8 to move pos forward.
std::string mask_api_key(std::string_view key) {
    std::vector<std::size_t> starts;
    for (std::size_t pos = 0; pos < key.size();) {
        starts.push_back(pos);
        (void)decode_utf8(key, pos);
    }
    const std::size_t from = starts.size() > 4 ? starts[starts.size() - 4] : 0;
    return "\u2022\u2022\u2022\u2022" + std::string(key.substr(from));
}

std::optional<std::string> accepted_api_key(std::string_view key) {
    const std::string_view trimmed = trim_white_space(key);
    // The limit counts bytes after trimming, not characters: 500 bytes pass, 501 do not. Invalid
    // UTF-8 is refused as well, in the line below.
    if (trimmed.empty() || trimmed.size() > kCleanupKeyMaxBytes) return std::nullopt;
    if (!is_valid_utf8(trimmed) || contains_white_space(trimmed)) return std::nullopt;
    return std::string(trimmed);
}

// Every failure on the way, from unreadable settings to a missing key, ends as a successful null,
// so the page cannot tell these cases apart.
Reply cleanup_key(state::AppState& state, credentials::KeyStore& keys) {
    auto provider = selected_provider(state);
    if (!provider) return Reply::success(nullptr);
    auto key = cleanup::read_api_key(keys, provider.value());
    if (!key) return Reply::success(nullptr);
    return Reply::success(mask_api_key(*key));
}

Reply cleanup_key_set(state::AppState& state, credentials::KeyStore& keys, std::string_view key) {
    // The key is checked before anything else, so a malformed one is refused without touching the
    // database or the key store.
    auto accepted = accepted_api_key(key);
    if (!accepted) return Reply::failure(std::string(kCleanupBadKey));
    auto provider = selected_provider(state);
    if (!provider) return Reply::failure(failed(provider.error().detail));
    auto written = keys.write(cleanup::api_key_target(provider.value()), *accepted);
    if (!written) {
        std::string detail = written.error().detail;
        // The store's message is not ours to trust with the secret.
        if (detail.find(*accepted) != std::string::npos) detail = written.error().code;
        return Reply::failure(credentials::key_store_write_failure(detail));
    }
    // Reached only after the store has accepted the key; the failure paths above return first, so
    // listeners hear of real changes only.
    emit_settings_changed();
    return Reply::success(nullptr);
}

Reply cleanup_key_clear(state::AppState& state, credentials::KeyStore& keys) {
    auto provider = selected_provider(state);
    if (!provider) return Reply::failure(failed(provider.error().detail));
    // Nothing stored is no failure for the store; anything else is, and the key is still there.
    auto removed = keys.remove(cleanup::api_key_target(provider.value()));
    if (!removed) return Reply::failure(credentials::key_store_write_failure(removed.error().detail));
    emit_settings_changed();
    return Reply::success(nullptr);
}

void register_cleanup_commands(CommandTable& table) {
    register_cleanup_commands(table, credentials::system_key_store());
}

void register_cleanup_commands(CommandTable& table, credentials::KeyStore& keys) {
    // The handlers copy this pointer and run long after this function has returned, which is why
    // the store has to live as long as the table.
    credentials::KeyStore* store = &keys;
    table.add("cleanup_key", Mode::async, [store](const Invocation& inv) {
        auto state = inv.state<state::AppState>("AppState");
        return on_blocking_pool([state, store] { return cleanup_key(*state, *store); });
    });
    table.add("cleanup_key_set", Mode::async, [store](const Invocation& inv) {
        // The argument and the state are fetched before the work is handed over. A BridgeError
        // thrown here reaches the dispatcher and keeps its plain text; thrown inside the pool task
        // it would be caught by on_blocking_pool and gain the "failed: " prefix.
        std::string key = inv.args.text("key");
        auto state = inv.state<state::AppState>("AppState");
        return on_blocking_pool([state, store, key = std::move(key)] { return cleanup_key_set(*state, *store, key); });
    });
    table.add("cleanup_key_clear", Mode::async, [store](const Invocation& inv) {
        auto state = inv.state<state::AppState>("AppState");
        return on_blocking_pool([state, store] { return cleanup_key_clear(*state, *store); });
    });
    table.add("cleanup_models", Mode::async, [store](const Invocation& inv) {
        auto state = inv.state<state::AppState>("AppState");
        return on_blocking_pool([state, store] {
            auto names = cleanup::cleanup_models(*state, *store);
            // The provider error's own text goes out as it is, without failed(), and cleanup_test
            // does the same.
            if (!names) return Reply::failure(names.error().text());
            return Reply::success(names.value());
        });
    });
    table.add("cleanup_test", Mode::async, [store](const Invocation& inv) {
        auto state = inv.state<state::AppState>("AppState");
        return on_blocking_pool([state, store] {
            auto result = cleanup::cleanup_test(*state, *store);
            if (!result) return Reply::failure(result.error().text());
            return Reply::success(cleanup::trial_result_to_json(result.value()));
        });
    });
}

}  // namespace ov::commands
