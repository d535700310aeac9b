/*
 * Keeps secrets in one map and a tally of reads in another, both behind one mutex, so a test can
 * inspect the counts while other threads use the store. A read is counted before the lookup, so a
 * miss counts as well; writes and removals leave the tally alone.
 */
#pragma once
// An in-memory key store that counts reads per target, for the lookups that must (or must not)
// ask the store.

#include <map>
#include <mutex>
#include <string>

#include "platform/credentials/key_store.h"

namespace ov::test {

class MemoryKeyStore final : public platform::credentials::KeyStore {
public:
    bool available() override { return true; }
    std::optional<std::string> read(std::string_view target) override {
        std::lock_guard lock(mutex_);
        ++reads_[std::string(target)];
        auto it = keys_.find(std::string(target));
        if (it == keys_.end()) return std::nullopt;
        return it->second;
    }
    Result<void> write(std::string_view target, std::string_view secret) override {
        std::lock_guard lock(mutex_);
        keys_[std::string(target)] = std::string(secret);
        return {};
    }
    // Succeeds for an absent target too, since erasing a missing key does nothing.
    Result<void> remove(std::string_view target) override {
        std::lock_guard lock(mutex_);
        keys_.erase(std::string(target));
        return {};
    }
    int reads(const std::string& target) const {
        std::lock_guard lock(mutex_);
        // Uses find, not operator[], so asking about an unread target gives 0 without adding an
        // entry.
        auto it = reads_.find(target);
        return it == reads_.end() ? 0 : it->second;
    }
    int total_reads() const {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& [k, v] : reads_) n += v;
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> keys_;
    std::map<std::string, int> reads_;
};

}  // namespace ov::test
