// Minisign key and signature parsing and verification over libsodium (Ed25519, BLAKE2b-512).
#include "update/minisign.h"

#include <sodium.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace ov::update {
namespace {

// Turns key and signature text into fixed-size values and checks a file on disk against them.
// parse_public_key and parse_signature only decode and check the shape, through the shared line
// splitter and Base64 decoder; they do no cryptography. verify_file takes both results and does
// the Ed25519 checks, first over the package and then over the trusted comment. signed_version
// reads that comment without checking it, so its answer proves something only for a Signature that
// verify_file has accepted.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// sodium_init gives 0 on the first start, 1 when already started and -1 on failure, hence the test
// for >= 0. The local static runs it once, even with several threads, and keeps a failure for the
// rest of the process.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::optional<std::string> from_base64(std::string_view text) {
    // Decoding never grows the data (4 characters give at most 3 bytes), so the text's own length
    // is a large enough buffer.
    std::string out(text.size(), '\0');
    std::size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    // Because `end` is passed, libsodium stops at the first character it can't use and still
    // reports success. Without this comparison, valid Base64 followed by other text would be
    // accepted.
    if (end != text.data() + text.size()) return std::nullopt;
    out.resize(len);
    return out;
}

// Splits into lines, dropping one trailing "\r" of each and the empty lines at the end.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        // With no newline left, substr above already took the whole rest, so the last line needs
        // no "\n".
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

Result<PublicKey> key_from_line(std::string_view line) {
    auto raw = from_base64(line);
    // 42 bytes are 2 of algorithm, 8 of key id and 32 of key. The exact size is what keeps the
    // fixed offsets of the copies below within both arrays.
    if (!raw || raw->size() != 42) return Error(std::string(kBadKey), "the key line is not a minisign public key");
    if (raw->compare(0, 2, "Ed") != 0) return Error(std::string(kBadKey), "unknown key algorithm");
    PublicKey key;
    std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
    std::copy(raw->begin() + 10, raw->end(), key.key.begin());
    return key;
}

Result<PublicKey> key_from_file_text(std::string_view text) {
    auto lines = lines_of(text);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
        return Error(std::string(kBadKey), "expected a comment line and a key line");
    return key_from_line(lines[1]);
}

}  // namespace

std::string key_id_text(const std::array<unsigned char, 8>& id) {
    std::string out;
    char buf[3];
    // Counts down because the id is printed last byte first: bytes 01 02 .. 08 give
    // "08070605..01". The buffer holds two digits and the terminating zero.
    for (int i = 7; i >= 0; --i) {
        std::snprintf(buf, sizeof buf, "%02X", id[static_cast<std::size_t>(i)]);
        out += buf;
    }
    return out;
}

Result<PublicKey> parse_public_key(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
    if (text.empty()) return Error(std::string(kBadKey), "no key");
    if (text.size() > 1024) return Error(std::string(kBadKey), "the key is too long");
    if (text.starts_with(kUntrusted)) return key_from_file_text(text);
    // Length tells the two Base64 forms apart. The bare key line is 42 bytes, so 42 / 3 * 4 = 56
    // characters; a whole key file is at least 19 + 1 + 56 = 76 bytes, which makes 104 characters.
    if (text.size() == 56) return key_from_line(text);
    auto decoded = from_base64(text);
    if (!decoded) return Error(std::string(kBadKey), "the key is not Base64");
    // The lines are views into `decoded`, which lives until the return; the key copies its bytes
    // out of them.
    return key_from_file_text(*decoded);
}

Result<Signature> parse_signature(std::string_view text) {
    if (text.size() > kMaxSignatureBytes) return Error(std::string(kBadSignature), "the signature is too long");
    auto lines = lines_of(text);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
        return Error(std::string(kBadSignature), "expected four lines with their comments");
    auto raw = from_base64(lines[1]);
    // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature.
    if (!raw || raw->size() != 74) return Error(std::string(kBadSignature), "the signature line does not parse");
    Signature sig;
    // The two algorithms differ only in the case of the second letter, so the comparison must stay
    // case-sensitive.
    if (raw->compare(0, 2, "ED") == 0) {
        sig.algorithm = SignatureAlgorithm::prehashed;
    } else if (raw->compare(0, 2, "Ed") == 0) {
        sig.algorithm = SignatureAlgorithm::legacy;
    } else {
        return Error(std::string(kBadSignature), "unknown signature algorithm");
    }
    std::copy(raw->begin() + 2, raw->begin() + 10, sig.key_id.begin());
    std::copy(raw->begin() + 10, raw->end(), sig.signature.begin());
    // Spaces in the comment are kept as they are: the global signature covers its exact bytes, and
    // trimming here would make verify_file refuse it.
    sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    auto global = from_base64(lines[3]);
    if (!global || global->size() != 64)
        return Error(std::string(kBadSignature), "the global signature does not parse");
    std::copy(global->begin(), global->end(), sig.global_signature.begin());
    return sig;
}

Result<void> verify_file(const PublicKey& key, const Signature& sig, const std::filesystem::path& file) {
    if (!sodium_ready()) return Error("failed", "libsodium did not start");
    // Comparing ids first gives a mismatched key its own error code. An equal id proves nothing by
    // itself; the signature checks below decide.
    if (sig.key_id != key.key_id)
        return Error(std::string(kWrongKey),
                     "signed with key " + key_id_text(sig.key_id) + ", expected " + key_id_text(key.key_id));
    std::ifstream in(file, std::ios::binary);
    if (!in) return Error("failed", "cannot read the package");
    // Starts as a failure, so success can only come from a verification call.
    int verdict = -1;
    if (sig.algorithm == SignatureAlgorithm::prehashed) {
        crypto_generichash_state state;
        // No key and the largest output, 64 bytes: this is BLAKE2b-512, and the signature covers
        // that hash, not the file's bytes.
        crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
        std::vector<char> buf(1 << 16);
        // Reading in 64 KiB pieces keeps memory use constant. The last, short read ends the
        // stream's good state but still has bytes to hash: a 100000-byte file gives 65536 and then
        // 34464.
        while (in) {
            in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
            if (in.gcount() > 0)
                crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buf.data()),
                                          static_cast<unsigned long long>(in.gcount()));
        }
        // Reaching the end sets the fail bit too, so only bad() tells a real read error from a
        // normal end.
        if (in.bad()) return Error("failed", "cannot read the package");
        unsigned char hash[crypto_generichash_BYTES_MAX];
        crypto_generichash_final(&state, hash, sizeof hash);
        verdict = crypto_sign_verify_detached(sig.signature.data(), hash, sizeof hash, key.key.data());
    } else {
        std::error_code ec;
        const auto size = std::filesystem::file_size(file, ec);
        if (ec || size > kMaxLegacySignedBytes)
            return Error(std::string(kBadSignature), "the package is too large for a legacy signature");
        std::string data(static_cast<std::size_t>(size), '\0');
        in.read(data.data(), static_cast<std::streamsize>(size));
        // Fewer bytes than file_size promised means the file shrank or could not be read, which is
        // reported as a read failure and not as a forged package.
        if (static_cast<std::uintmax_t>(in.gcount()) != size) return Error("failed", "cannot read the package");
        verdict = crypto_sign_verify_detached(sig.signature.data(), reinterpret_cast<const unsigned char*>(data.data()),
                                              data.size(), key.key.data());
    }
    if (verdict != 0) return Error(std::string(kForged), "the package does not match its signature");
    // The signed message is the 64 raw signature bytes followed directly by the comment. This
    // binds the comment to this one file signature, so it can't be carried over from another
    // release.
    std::string global(sig.signature.begin(), sig.signature.end());
    global += sig.trusted_comment;
    if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                    global.size(), key.key.data()) != 0)
        return Error(std::string(kForged), "the trusted comment does not match its signature");
    return {};
}

// Splits the comment at spaces and tabs: "timestamp:1 version:0.2.0" gives "0.2.0". Two separators
// in a row only make an empty token, which matches nothing.
std::optional<std::string> signed_version(const Signature& sig) {
    std::optional<std::string> found;
    std::string_view rest = sig.trusted_comment;
    while (!rest.empty()) {
        auto cut = rest.find_first_of(" \t");
        std::string_view token = rest.substr(0, cut);
        if (token.starts_with("version:")) {
            // A second field makes the version ambiguous, so none is reported, even when both
            // values are equal.
            if (found) return std::nullopt;
            found = std::string(token.substr(8));
        }
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    if (found && found->empty()) return std::nullopt;
    return found;
}

}  // namespace ov::update
