// Build-time generator of the embedded page assets. Reads every file of the Vite output folder,
// compresses it with Brotli, hashes the scripts for the content policy, and writes a C++ source
// with the table behind assets.h, plus the header value alone in a text file for the page tests.
//
// Usage: ov_embed_assets DIST_DIR OUT_CPP OUT_POLICY_TXT

#include "app_config.h"

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "embed assets: %s\n", message.c_str());
    std::exit(1);
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) fail("cannot read " + p.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string mime_of(const fs::path& p) {
    static const std::map<std::string, std::string> kTypes = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".txt", "text/plain; charset=utf-8"},
    };
    auto it = kTypes.find(p.extension().string());
    if (it == kTypes.end()) fail("no content type known for " + p.string());
    return it->second;
}

std::string brotli(const std::string& data) {
    size_t size = BrotliEncoderMaxCompressedSize(data.size());
    if (size == 0) size = data.size() + 1024;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const uint8_t*>(data.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        fail("Brotli compression failed");
    out.resize(size);
    return out;
}

std::string sha256_source(const std::string& data) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return std::string("'sha256-") + b64 + "'";
}

std::string cpp_string(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

void write_if_changed(const fs::path& p, const std::string& text) {
    std::error_code ec;
    if (fs::exists(p, ec) && read_file(p) == text) return;
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) fail("cannot write " + p.string());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) fail("usage: ov_embed_assets DIST_DIR OUT_CPP OUT_POLICY_TXT");
    if (sodium_init() < 0) fail("libsodium failed to start");
    const fs::path dist = argv[1];
    const std::string base_policy(ov::config::base_content_security_policy());
    if (!fs::is_directory(dist)) fail(dist.string() + " is not a folder: the web build did not run");

    struct File {
        std::string path, mime, compressed;
    };
    std::vector<File> files;
    std::vector<std::string> hashes;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        const fs::path rel = fs::relative(entry.path(), dist);
        std::string key = "/" + rel.generic_string();
        if (key.find_first_of("\"\\?#% ") != std::string::npos) fail("unsupported file name " + key);
        const std::string data = read_file(entry.path());
        const std::string mime = mime_of(entry.path());
        if (mime.starts_with("text/javascript")) hashes.push_back(sha256_source(data));
        files.push_back({key, mime, brotli(data)});
    }
    if (files.empty()) fail(dist.string() + " is empty");
    for (const char* page : {"/index.html", "/setup.html", "/pill.html"}) {
        if (std::none_of(files.begin(), files.end(), [&](const File& f) { return f.path == page; }))
            fail(std::string("the build has no ") + page);
    }
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.path < b.path; });
    std::sort(hashes.begin(), hashes.end());

    std::string policy = base_policy + "; script-src 'self'";
    for (const auto& h : hashes) policy += " " + h;

    std::ostringstream cpp;
    cpp << "// Generated by ov_embed_assets from the web build. Do not edit.\n"
        << "#include \"assets.h\"\n\n#include <algorithm>\n#include <array>\n\n"
        << "namespace ov::web {\nnamespace {\n\n";
    for (size_t i = 0; i < files.size(); ++i) {
        cpp << "// " << files[i].path << "\nalignas(8) const unsigned char kData" << i << "[] = {";
        const auto& bytes = files[i].compressed;
        for (size_t j = 0; j < bytes.size(); ++j) {
            if (j % 24 == 0) cpp << "\n";
            cpp << static_cast<unsigned>(static_cast<unsigned char>(bytes[j])) << ",";
        }
        cpp << "\n};\n\n";
    }
    cpp << "const std::array<Asset, " << files.size() << "> kAssets{{\n";
    for (size_t i = 0; i < files.size(); ++i) {
        cpp << "    {" << cpp_string(files[i].path) << ", " << cpp_string(files[i].mime) << ", {kData" << i << ", "
            << files[i].compressed.size() << "}},\n";
    }
    cpp << "}};\n\n"
        << "constexpr std::string_view kPolicy = " << cpp_string(policy) << ";\n\n"
        << "}  // namespace\n\n"
        << "const Asset* find_asset(std::string_view path) {\n"
        << "  auto it = std::lower_bound(kAssets.begin(), kAssets.end(), path,\n"
        << "                             [](const Asset& a, std::string_view p) { return a.path < p; });\n"
        << "  return it != kAssets.end() && it->path == path ? &*it : nullptr;\n"
        << "}\n\n"
        << "std::string_view content_security_policy() { return kPolicy; }\n\n"
        << "std::span<const Asset> all_assets() { return kAssets; }\n\n"
        << "}  // namespace ov::web\n";

    write_if_changed(argv[2], cpp.str());
    write_if_changed(argv[3], policy + "\n");
    return 0;
}
