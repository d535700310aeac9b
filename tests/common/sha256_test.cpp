// SHA-256 against the published test vectors, fed whole and in uneven pieces, and reused after a
// digest or a reset.
#include "common/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace ov {
namespace {

struct Vector {
    const char* name;
    // A std::string, so that the million-byte input can be built in place.
    std::string data;
    const char* hex;
};

const Vector kVectors[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"two_blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"million_a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, PublishedVectorsWholeAndInPieces) {
    for (const auto& v : kVectors) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(sha256_hex(v.data), v.hex);
        Sha256 sha;
        // Pieces grow as 1, 4, 13, 40 and so on, so they do not line up with the 64-byte blocks.
        // The 56-byte vector is fed as 1, 4, 13 and the last 38, as substr cuts at the end. For
        // the empty vector the loop never runs.
        for (std::size_t at = 0, step = 1; at < v.data.size(); at += step, step = step * 3 + 1)
            sha.update(std::string_view(v.data).substr(at, step));
        EXPECT_EQ(sha.hex_digest(), v.hex);
    }
}

TEST(Sha256, ADigestOrAResetStartsAfresh) {
    Sha256 sha;
    sha.update("abc");
    EXPECT_EQ(sha.hex_digest(), kVectors[1].hex);
    // Had the first digest left its state behind, this would not give the digest of a lone abc
    // again.
    sha.update("abc");
    EXPECT_EQ(sha.hex_digest(), kVectors[1].hex);
    sha.update("garbage");
    sha.reset();
    // Entry 0 is the empty input: reset() must drop the bytes already fed.
    EXPECT_EQ(sha.hex_digest(), kVectors[0].hex);
}

}  // namespace
}  // namespace ov
