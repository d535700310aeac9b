// Sha256 on libcrypto's EVP interface. A context that cannot be made or a digest call that fails
// means the process is out of memory: it throws std::bad_alloc, as any other allocation does.
#include "common/sha256.h"

#include <new>

#include <openssl/evp.h>

namespace ov {
namespace {

void check(int ok) {
    if (ok != 1) throw std::bad_alloc();
}

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_) throw std::bad_alloc();
    reset();
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::reset() { check(EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr)); }

void Sha256::update(const void* data, std::size_t size) {
    if (size > 0) check(EVP_DigestUpdate(ctx_, data, size));
}

std::string Sha256::hex_digest() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    check(EVP_DigestFinal_ex(ctx_, out, &n));
    reset();
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * n);
    for (unsigned int i = 0; i < n; ++i) {
        hex += kHex[out[i] >> 4];
        hex += kHex[out[i] & 0xf];
    }
    return hex;
}

std::string sha256_hex(std::string_view data) {
    Sha256 sha;
    sha.update(data);
    return sha.hex_digest();
}

}  // namespace ov
