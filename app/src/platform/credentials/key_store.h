#pragma once
// Where API keys are kept: one secret per target ("Orvanta/<provider id>"), read, written and
// removed. The Linux backend is the desktop's Secret Service (libsecret, default collection).
// Every call ends within its deadline; a store that is missing, locked or not answering reads as
// "nothing stored". Secrets are never logged.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace ov {

class KeyStore {
public:
    virtual ~KeyStore() = default;
    // The stored secret's bytes, or none.
    virtual std::optional<std::string> read(std::string_view target) = 0;
    // Stores or replaces the secret; none on success, else the store's message.
    virtual std::optional<std::string> write(std::string_view target, std::string_view secret) = 0;
    // Removes the secret; nothing stored is no failure, and failures are not reported.
    virtual void remove(std::string_view target) = 0;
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
    std::optional<std::string> read(std::string_view target) override;
    std::optional<std::string> write(std::string_view target, std::string_view secret) override;
    void remove(std::string_view target) override;

private:
    KeyStoreDeadlines deadlines_;
};

// The text of a failed write as the pages get it: "failed: keyring error " and the store's message.
std::string key_store_write_failure(std::string_view message);

// The schema name under which the secrets are stored (the application identifier).
inline constexpr std::string_view kKeyStoreSchema = "com.kelbrook.orvanta";

}  // namespace ov
