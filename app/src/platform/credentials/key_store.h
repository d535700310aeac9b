#pragma once
// Where API keys are kept: one secret per target ("Orvanta/<provider id>"), read, written and
// removed. The Linux backend is the desktop's Secret Service (libsecret, default collection).
// Every call ends within its deadline; a store that is missing, locked or not answering reads as
// "nothing stored". Secrets are never logged. Any thread may call; each call blocks the caller for
// at most its deadline.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace ov::platform::credentials {

// Error codes of writes and removals; the detail is the store's message (never the secret).
inline constexpr std::string_view kKeyStoreTimeout = "keyring_timeout";  // the store did not answer in time
inline constexpr std::string_view kKeyStoreFailed = "keyring_failed";    // the store refused or is missing

class KeyStore {
public:
    virtual ~KeyStore() = default;
    // Whether a store answers at all (a keyring is present). A false answer means writes will
    // fail and reads find nothing; a true one does not promise that it is unlocked.
    virtual bool available() = 0;
    // The stored secret's bytes, or none (also when the store is missing, locked or silent).
    virtual std::optional<std::string> read(std::string_view target) = 0;
    // Stores or replaces the secret, or says why not.
    virtual Result<void> write(std::string_view target, std::string_view secret) = 0;
    // Removes the secret; nothing stored is no failure. Callers that do not care ignore the
    // result explicitly.
    virtual Result<void> remove(std::string_view target) = 0;
};

struct KeyStoreDeadlines {
    std::chrono::milliseconds read{3000};
    std::chrono::milliseconds write{5000};
    std::chrono::milliseconds remove{3000};
};

// The program's key store (the Secret Service), shared by every caller.
KeyStore& system_key_store();

// A Secret Service store with its own deadlines (tests use short ones).
class SecretServiceKeyStore final : public KeyStore {
public:
    explicit SecretServiceKeyStore(KeyStoreDeadlines deadlines = {}) : deadlines_(deadlines) {}
    bool available() override;  // within the read deadline
    std::optional<std::string> read(std::string_view target) override;
    Result<void> write(std::string_view target, std::string_view secret) override;
    Result<void> remove(std::string_view target) override;

private:
    KeyStoreDeadlines deadlines_;
};

// The text of a failed write as the pages get it: "failed: keyring error " and the store's message
// (the detail of write's error).
std::string key_store_write_failure(std::string_view message);

// The schema name under which the secrets are stored (the application identifier).
inline constexpr std::string_view kKeyStoreSchema = "com.kelbrook.orvanta";

}  // namespace ov::platform::credentials
