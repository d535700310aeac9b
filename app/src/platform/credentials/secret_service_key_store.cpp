// The Secret Service backend. libsecret's synchronous calls run on a short-lived thread of their
// own so that the caller (possibly the main thread) waits at most the deadline; a call that runs
// over is cancelled and left to finish on its thread.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <libsecret/secret.h>

#include "platform/credentials/key_store.h"
#include "platform/texts/texts.h"

namespace ov::platform::credentials {
namespace {

const SecretSchema* schema() {
    // The name has to stay equal to kKeyStoreSchema. With SECRET_SCHEMA_NONE libsecret matches the
    // schema name as well as the attributes, so a changed name would no longer find secrets
    // already stored. The null pair ends the attribute list.
    static const SecretSchema s = {
        "com.kelbrook.orvanta",
        SECRET_SCHEMA_NONE,
        {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    };
    return &s;
}

// State shared by the waiting caller and the worker thread. Each holds a shared_ptr to it, so
// whichever lets go last frees it together with the cancellable. The mutex guards done and result.
template <class R>
struct Call {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    R result{};
    GCancellable* cancellable = g_cancellable_new();
    ~Call() { g_object_unref(cancellable); }
};

// Runs fn(cancellable) on its own thread; the result, or `fallback` when the deadline passes
// first (the call is then cancelled).
template <class R>
R with_deadline(std::chrono::milliseconds deadline, R fallback, std::function<R(GCancellable*)> fn) {
    auto call = std::make_shared<Call<R>>();
    try {
        std::thread([call, fn = std::move(fn)] {
            // Runs without the mutex, or the caller could not return when its deadline passes. As
            // fn may outlive the caller, it must own what it captures; the callers here copy their
            // string views into strings for that reason.
            R r = fn(call->cancellable);
            std::lock_guard lock(call->mutex);
            call->result = std::move(r);
            call->done = true;
            call->cv.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No thread could be started, so nothing was run and there is nothing to cancel.
        return fallback;
    }
    std::unique_lock lock(call->mutex);
    // Testing done covers both a worker that finished before the wait began and a wake-up without
    // a notification.
    if (!call->cv.wait_for(lock, deadline, [&] { return call->done; })) {
        // Cancelling is only a request: the worker ends later and its result is dropped with the
        // Call. A write reported as timed out may therefore still have been stored.
        g_cancellable_cancel(call->cancellable);
        return fallback;
    }
    return std::move(call->result);
}

std::optional<std::string> lookup(const std::string& target, GCancellable* cancellable) {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, cancellable, &error);
    if (!service) {
        g_clear_error(&error);
        return std::nullopt;
    }
    GHashTable* attributes = secret_attributes_build(schema(), "target", target.c_str(), nullptr);
    // No SECRET_SEARCH_UNLOCK: a locked keyring reads as nothing stored instead of prompting.
    GList* items = secret_service_search_sync(
        service, schema(), attributes, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
        cancellable, &error);
    g_hash_table_unref(attributes);
    // A failed search leaves the item list null, so the loop is skipped and the result is none,
    // the same as for nothing found.
    g_clear_error(&error);
    std::optional<std::string> out;
    // SECRET_SEARCH_ALL can return several items. Those whose secret was not loaded, such as
    // locked ones, are passed over, and the first with a secret ends the loop.
    for (GList* l = items; l && !out; l = l->next) {
        SecretValue* value = secret_item_get_secret(SECRET_ITEM(l->data));
        if (!value) continue;
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        // The length is passed on so that a secret containing NUL bytes is not cut short.
        out = std::string(bytes, length);
        secret_value_unref(value);
    }
    g_list_free_full(items, g_object_unref);
    g_object_unref(service);
    return out;
}

}  // namespace

std::optional<std::string> SecretServiceKeyStore::read(std::string_view target) {
    return with_deadline<std::optional<std::string>>(
        deadlines_.read, std::nullopt, [t = std::string(target)](GCancellable* c) { return lookup(t, c); });
}

// Loading the collections makes the service answer a request of its own, but nothing is unlocked
// or read. Running out of time counts as no store.
bool SecretServiceKeyStore::available() {
    return with_deadline<bool>(deadlines_.read, false, [](GCancellable* c) {
        GError* error = nullptr;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, c, &error);
        g_clear_error(&error);
        if (!service) return false;
        g_object_unref(service);
        return true;
    });
}

Result<void> SecretServiceKeyStore::write(std::string_view target, std::string_view secret) {
    return with_deadline<Result<void>>(
        deadlines_.write, Error(std::string(kKeyStoreTimeout), "the keyring did not answer in time"),
        [t = std::string(target), s = std::string(secret)](GCancellable* c) -> Result<void> {
            SecretValue* value = secret_value_new(s.data(), static_cast<gssize>(s.size()), "text/plain");
            GError* error = nullptr;
            // The target serves twice: as the item's label, and as the attribute by which lookup
            // and remove find it again.
            gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, t.c_str(), value, c,
                                                            &error, "target", t.c_str(), nullptr);
            secret_value_unref(value);
            if (ok) return {};
            // The message is copied before g_clear_error frees it. The error code follows in
            // brackets, as in "message (2)"; without an error object there is no code to add.
            std::string message = error && error->message ? error->message : "the keyring refused the key";
            if (error) message += " (" + std::to_string(error->code) + ")";
            g_clear_error(&error);
            return Error(std::string(kKeyStoreFailed), std::move(message));
        });
}

Result<void> SecretServiceKeyStore::remove(std::string_view target) {
    return with_deadline<Result<void>>(
        deadlines_.remove, Error(std::string(kKeyStoreTimeout), "the keyring did not answer in time"),
        [t = std::string(target)](GCancellable* c) -> Result<void> {
            GError* error = nullptr;
            // False without an error: nothing was stored, which is no failure.
            (void)secret_password_clear_sync(schema(), c, &error, "target", t.c_str(), nullptr);
            // Success is judged by the error alone, because the return value is also false when
            // nothing matched.
            if (!error) return {};
            std::string message = error->message ? error->message : "the keyring refused the removal";
            message += " (" + std::to_string(error->code) + ")";
            g_clear_error(&error);
            return Error(std::string(kKeyStoreFailed), std::move(message));
        });
}

std::string key_store_write_failure(std::string_view message) {
    std::string out = "failed: ";
    out += platform::texts::platform_text(platform::texts::PlatformText::credential_store_error);
    out += ' ';
    out += message;
    return out;
}

KeyStore& system_key_store() {
    // Built on first use, which the language makes thread-safe. The store holds only its
    // deadlines, which do not change afterwards, so callers on different threads share no changing
    // state.
    static SecretServiceKeyStore store;
    return store;
}

}  // namespace ov::platform::credentials
