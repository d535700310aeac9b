// The embedded page table against the build output it was made from.
#include "app_config.h"
#include "assets.h"

#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes unchanged for the comparison. A file that can't be opened gives an
// empty string.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Unpacks in pieces of up to 64 KiB, because the unpacked size isn't known beforehand.
std::string decompress(std::span<const unsigned char> data) {
    BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    std::string out;
    size_t in_left = data.size();
    const uint8_t* in = data.data();
    BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // The whole input is offered at the first call, so the loop goes on only while the decoder has
    // more to write. Data cut short ends it with a request for more input, which the check below
    // reports.
    while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        uint8_t buf[65536];
        size_t out_left = sizeof buf;
        uint8_t* next = buf;
        r = BrotliDecoderDecompressStream(s, &in_left, &in, &out_left, &next, nullptr);
        out.append(reinterpret_cast<char*>(buf), next - buf);
    }
    BrotliDecoderDestroyInstance(s);
    // EXPECT and not ASSERT, because the latter can't be used in a function that returns a value.
    EXPECT_EQ(r, BROTLI_DECODER_RESULT_SUCCESS);
    return out;
}

// Builds a script source as a content policy spells it: the quoted word sha256-, then the hash in
// standard base64 with padding.
std::string sha256_source(const std::string& data) {
    unsigned char d[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, d, sizeof d, sodium_base64_VARIANT_ORIGINAL);
    return std::string("'sha256-") + b64 + "'";
}

// Without the variable the path is empty, and the test that uses it fails on its directory check
// instead of passing with nothing compared.
fs::path dist_dir() {
    const char* d = std::getenv("OV_WEB_DIST");
    return d ? fs::path(d) : fs::path();
}

TEST(WebAssets, EveryBuiltFileIsEmbeddedByteForByte) {
    // sodium_init answers 1 when it has already run, so both tests may call it; only a negative
    // result is a failure.
    ASSERT_GE(sodium_init(), 0);
    const fs::path dist = dist_dir();
    ASSERT_TRUE(fs::is_directory(dist)) << dist;
    std::set<std::string> on_disk;
    for (const auto& e : fs::recursive_directory_iterator(dist)) {
        if (!e.is_regular_file()) continue;
        // The key is the path as a page asks for it: forward slashes and a leading one, so
        // assets/a.js becomes /assets/a.js.
        const std::string key = "/" + fs::relative(e.path(), dist).generic_string();
        on_disk.insert(key);
        const ov::web::Asset* a = ov::web::find_asset(key);
        ASSERT_NE(a, nullptr) << key;
        EXPECT_EQ(a->path, key);
        // The 16 bytes leave room for very small files, which can grow a little when compressed.
        EXPECT_LT(a->brotli.size(), fs::file_size(e.path()) + 16) << key;
        EXPECT_EQ(decompress(a->brotli), read_file(e.path())) << key;
    }
    std::set<std::string> embedded;
    for (const auto& a : ov::web::all_assets()) embedded.insert(std::string(a.path));
    // The loop showed that each built file is in the table; comparing the sets also catches a
    // table entry whose file is gone.
    EXPECT_EQ(embedded, on_disk);
    EXPECT_TRUE(std::is_sorted(ov::web::all_assets().begin(), ov::web::all_assets().end(),
                               [](const auto& x, const auto& y) { return x.path < y.path; }));
}

TEST(WebAssets, LookupIsExactAndTypesAreRight) {
    for (const char* page : {"/index.html", "/setup.html", "/pill.html"}) {
        const auto* a = ov::web::find_asset(page);
        ASSERT_NE(a, nullptr) << page;
        EXPECT_EQ(a->mime, "text/html; charset=utf-8");
    }
    // There is no default page, no case folding and no removal of a query, so a caller has to pass
    // the bare path.
    for (const char* miss : {"", "/", "index.html", "/index.html/", "/INDEX.html", "/index.htm", "/../index.html",
                             "/index.html?x=1", "/assets/"}) {
        EXPECT_EQ(ov::web::find_asset(miss), nullptr) << miss;
    }
    for (const auto& a : ov::web::all_assets()) {
        if (a.path.ends_with(".js")) {
            EXPECT_EQ(a.mime, "text/javascript; charset=utf-8") << a.path;
        } else if (a.path.ends_with(".css")) {
            EXPECT_EQ(a.mime, "text/css; charset=utf-8") << a.path;
        }
    }
}

TEST(WebAssets, PolicyHashesExactlyTheEmbeddedScripts) {
    ASSERT_GE(sodium_init(), 0);
    std::vector<std::string> want;
    for (const auto& a : ov::web::all_assets()) {
        // Hashes the unpacked text, since a browser hashes the script it runs and not the
        // compressed bytes.
        if (a.path.ends_with(".js")) want.push_back(sha256_source(decompress(a.brotli)));
    }
    ASSERT_FALSE(want.empty());
    // The policy lists the hashes in their own sorted order, not in the order of the paths.
    std::sort(want.begin(), want.end());
    std::string expected = std::string(ov::config::base_content_security_policy()) + "; script-src 'self'";
    for (const auto& h : want) {
        // 32 hash bytes make 44 base64 characters; 'sha256- and the closing quote add 9.
        EXPECT_EQ(h.size(), 53u);
        expected += " " + h;
    }
    EXPECT_EQ(ov::web::content_security_policy(), expected);
    // Nothing may open inline or evaluated script.
    const std::string scripts = expected.substr(expected.find("script-src"));
    // Looks at the script part only, because the base policy does allow 'unsafe-inline' for
    // styles.
    EXPECT_EQ(scripts.find("unsafe"), std::string::npos);
}

}  // namespace
