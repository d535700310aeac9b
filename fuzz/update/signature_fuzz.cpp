// Signature files and configured keys: any text parses or is refused with a code; a parsed
// signature's version field is read without fault. Verification of parsed signatures against a
// fixed key and a small file must refuse every one of them (no input can forge a signature).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "fuzz_check.h"
#include "update/minisign.h"

namespace {

const std::filesystem::path& signed_file() {
    static const std::filesystem::path path = [] {
        char name[] = "/tmp/ov-fuzz-signed-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd >= 0) {
            (void)!::write(fd, "package bytes", 13);
            ::close(fd);
        }
        return std::filesystem::path(name);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto key = ov::update::parse_public_key(text)) (void)ov::update::key_id_text(key->key_id);
    const auto sig = ov::update::parse_signature(text);
    if (!sig) {
        OV_FUZZ_CHECK(!sig.error().code.empty(), "a refused signature has a code");
        return 0;
    }
    (void)ov::update::signed_version(*sig);
    // A key made of fixed bytes; the input may name its id, but cannot know its secret half.
    ov::update::PublicKey key;
    key.key_id = sig->key_id;
    for (std::size_t i = 0; i < key.key.size(); ++i) key.key[i] = static_cast<unsigned char>(i * 7 + 1);
    OV_FUZZ_CHECK(!ov::update::verify_file(key, *sig, signed_file()).ok(), "no input forges a signature");
    return 0;
}
