#pragma once
// SHA-256 for the whole program (model files, checks in tests and benchmarks), through OpenSSL's
// libcrypto, which uses the processor's SHA instructions where it has them. libsodium stays for
// signatures and random bits.

#include <cstddef>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace ov {

// An incremental digest. Used by one thread at a time; any thread may create one.
class Sha256 {
public:
    static constexpr std::size_t kDigestBytes = 32;

    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t size);
    void update(std::string_view data) { update(data.data(), data.size()); }
    // The digest of everything fed since creation or the last reset, as 64 lower-case hex digits.
    // Starts a fresh digest afterwards.
    std::string hex_digest();
    // Drops what was fed so far.
    void reset();

private:
    evp_md_ctx_st* ctx_;
};

// The SHA-256 of `data` as 64 lower-case hex digits. Any thread.
std::string sha256_hex(std::string_view data);

}  // namespace ov
