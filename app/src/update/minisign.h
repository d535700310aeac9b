#pragma once
// Minisign public keys and signatures, and checking a file against them with libsodium.
//
// A public key is the two-line key file (a comment line, then Base64 of "Ed", the 8-byte key id
// and the 32-byte Ed25519 key); the configuration carries that file as one line of Base64, and
// the bare key line is accepted too. A signature file has four lines: an untrusted comment,
// Base64 of the algorithm ("ED": Ed25519 over the BLAKE2b-512 of the file; "Ed": over the file
// itself), the key id and the 64-byte signature, the trusted comment, and Base64 of the global
// signature over the signature bytes followed by the trusted comment. Anything else is refused.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace ov::update {

// Error codes of verification.
inline constexpr std::string_view kBadKey = "bad_key";              // the configured key does not parse
inline constexpr std::string_view kBadSignature = "bad_signature";  // the signature text does not parse
inline constexpr std::string_view kWrongKey = "wrong_key";          // signed with another key id
inline constexpr std::string_view kForged = "signature_mismatch";   // the bytes or the comment were changed

// Longest signature text we read, and the largest file the legacy "Ed" form may cover (it is
// checked in memory).
inline constexpr std::size_t kMaxSignatureBytes = 4096;
inline constexpr std::uintmax_t kMaxLegacySignedBytes = 128ull * 1024 * 1024;

struct PublicKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> key{};
};

enum class SignatureAlgorithm { prehashed, legacy };  // "ED", "Ed"

struct Signature {
    SignatureAlgorithm algorithm = SignatureAlgorithm::prehashed;
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<unsigned char, 64> global_signature{};
};

// Any thread. The key from its configured form (Base64 of the key file, the key file, or its key line).
Result<PublicKey> parse_public_key(std::string_view text);
// Any thread. A signature file's text.
Result<Signature> parse_signature(std::string_view text);
// Any thread. Checks the key id, the file's signature and the trusted comment's global signature.
Result<void> verify_file(const PublicKey& key, const Signature& sig, const std::filesystem::path& file);
// The value of the trusted comment's "version:" field; none when it has none or more than one.
std::optional<std::string> signed_version(const Signature& sig);

// The key id as minisign prints it (16 upper-case hex digits, last byte first).
std::string key_id_text(const std::array<unsigned char, 8>& id);

}  // namespace ov::update
