// Test signing: minisign keys and signatures made at test time, by our own helper over libsodium
// and by Debian's minisign program, and update packages (tar.gz) written with libarchive.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/temp_dir.h"

namespace ov::test {

inline std::string to_base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

// An Ed25519 key pair with a random key id, and minisign's file forms.
struct SigningKey {
    std::array<unsigned char, 32> pk{};
    std::array<unsigned char, 64> sk{};
    std::array<unsigned char, 8> id{};

    static SigningKey make() {
        if (sodium_init() < 0) std::abort();
        SigningKey k;
        crypto_sign_keypair(k.pk.data(), k.sk.data());
        randombytes_buf(k.id.data(), k.id.size());
        return k;
    }
    std::string key_line() const {
        std::string raw = "Ed";
        raw.append(reinterpret_cast<const char*>(id.data()), id.size());
        raw.append(reinterpret_cast<const char*>(pk.data()), pk.size());
        return to_base64(raw);
    }
    std::string public_file() const { return "untrusted comment: minisign public key\n" + key_line() + "\n"; }
    // The configuration's form: the key file as one line of Base64.
    std::string config_pubkey() const { return to_base64(public_file()); }

    struct SignOptions {
        bool prehash = true;                                 // "ED" (BLAKE2b-512 of the data) or "Ed" (the data)
        std::string algorithm_override;                      // written in place of "ED"/"Ed" when set
        std::optional<std::array<unsigned char, 8>> key_id;  // another id than the key's
    };
    std::string sign(std::string_view data, const std::string& trusted_comment, SignOptions o) const {
        std::string message(data);
        if (o.prehash) {
            unsigned char hash[crypto_generichash_BYTES_MAX];
            crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                               nullptr, 0);
            message.assign(reinterpret_cast<const char*>(hash), sizeof hash);
        }
        unsigned char sig[64];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                             sk.data());
        std::string alg = !o.algorithm_override.empty() ? o.algorithm_override : (o.prehash ? "ED" : "Ed");
        auto kid = o.key_id.value_or(id);
        std::string line = alg;
        line.append(reinterpret_cast<const char*>(kid.data()), kid.size());
        line.append(reinterpret_cast<const char*>(sig), sizeof sig);
        std::string global_msg(reinterpret_cast<const char*>(sig), sizeof sig);
        global_msg += trusted_comment;
        unsigned char global[64];
        crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_msg.data()),
                             global_msg.size(), sk.data());
        return "untrusted comment: signature from test key\n" + to_base64(line) +
               "\ntrusted comment: " + trusted_comment + "\n" +
               to_base64(std::string(reinterpret_cast<const char*>(global), 64)) + "\n";
    }
    std::string sign(std::string_view data, const std::string& trusted_comment) const {
        return sign(data, trusted_comment, SignOptions{});
    }
};

inline bool have_minisign() { return std::system("minisign -v >/dev/null 2>&1") == 0; }

// A key pair made by the minisign program in `dir`; the configuration's form of its public key.
inline std::string minisign_keygen(const std::filesystem::path& dir) {
    const std::string cmd = "cd '" + dir.string() + "' && minisign -G -W -f -p key.pub -s key.sec >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return {};
    return to_base64(read_file(dir / "key.pub"));
}
// The minisign program's signature of `file` (legacy: the "Ed" form) with this trusted comment.
inline std::string minisign_sign(const std::filesystem::path& dir, const std::filesystem::path& file,
                                 const std::string& trusted_comment, bool legacy = false) {
    const std::string cmd = "cd '" + dir.string() + "' && minisign -S " + (legacy ? "-l " : "") +
                            "-s key.sec -x out.minisig -t '" + trusted_comment + "' -m '" + file.string() +
                            "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return {};
    return read_file(dir / "out.minisig");
}

// One entry of a test package.
struct Entry {
    std::string name;
    enum Kind { file, dir, symlink, hardlink, fifo } kind = file;
    std::string data;  // file content, or the link target
    int mode = 0644;
};

// Writes a gzip-compressed tar of the entries.
inline void write_package(const std::filesystem::path& out_path, const std::vector<Entry>& entries) {
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    archive_write_open_filename(a, out_path.c_str());
    for (const auto& e : entries) {
        archive_entry* en = archive_entry_new();
        archive_entry_set_pathname(en, e.name.c_str());
        archive_entry_set_perm(en, e.mode);
        switch (e.kind) {
            case Entry::file:
                archive_entry_set_filetype(en, AE_IFREG);
                archive_entry_set_size(en, static_cast<la_int64_t>(e.data.size()));
                break;
            case Entry::dir: archive_entry_set_filetype(en, AE_IFDIR); break;
            case Entry::symlink:
                archive_entry_set_filetype(en, AE_IFLNK);
                archive_entry_set_symlink(en, e.data.c_str());
                break;
            case Entry::hardlink:
                archive_entry_set_filetype(en, AE_IFREG);
                archive_entry_set_hardlink(en, e.data.c_str());
                break;
            case Entry::fifo: archive_entry_set_filetype(en, AE_IFIFO); break;
        }
        archive_write_header(a, en);
        if (e.kind == Entry::file) archive_write_data(a, e.data.data(), e.data.size());
        archive_entry_free(en);
    }
    archive_write_close(a);
    archive_write_free(a);
}

// How a stand-in program behaves once started by the updater.
enum class StandIn {
    comes_up,       // answers on $OV_TEST_SOCKET as the program's single-instance socket does, then ends
    exits_at_once,  // ends with status 3 at once
    hangs,          // keeps running and never answers
};

// A stand-in program for version `v`: records its version and arguments in $OV_TEST_STARTED,
// then behaves as asked. Without $OV_TEST_SOCKET it ends at once.
inline std::string stand_in_program(const std::string& v, StandIn how = StandIn::comes_up) {
    std::string s = "#!/bin/sh\necho \"" + v + " $*\" >> \"$OV_TEST_STARTED\"\n";
    switch (how) {
        case StandIn::exits_at_once: return s + "exit 3\n";
        case StandIn::hangs: return s + "[ -n \"$OV_TEST_SOCKET\" ] || exit 0\nexec sleep 600\n";
        case StandIn::comes_up: break;
    }
    // Accepts one connection and closes it once the peer has sent its (empty) frame.
    return s +
           "[ -n \"$OV_TEST_SOCKET\" ] || exit 0\n"
           "exec python3 -c '\n"
           "import os, socket, sys\n"
           "path = sys.argv[1]\n"
           "try:\n    os.unlink(path)\nexcept OSError:\n    pass\n"
           "s = socket.socket(socket.AF_UNIX)\n"
           "s.bind(path)\n"
           "s.listen(4)\n"
           "s.settimeout(600)\n"
           "c, _ = s.accept()\n"
           "c.recv(1)\n"
           "c.close()\n"
           "' \"$OV_TEST_SOCKET\"\n";
}

// A good package of version `v`: the stand-in program, a helper and links inside the folder.
inline std::vector<Entry> good_entries(const std::string& v, StandIn how = StandIn::comes_up) {
    return {{v, Entry::dir, "", 0755},
            {v + "/orvanta", Entry::file, stand_in_program(v, how), 0755},
            {v + "/helpers", Entry::dir, "", 0755},
            {v + "/helpers/ov-whisper-cpu", Entry::file, "#!/bin/sh\n", 0755},
            {v + "/helpers/latest", Entry::symlink, "ov-whisper-cpu"},
            {v + "/worker", Entry::symlink, "helpers/latest"},    // a link through a link, inside
            {v + "/readme", Entry::symlink, "share/readme.txt"},  // before the folder it goes through
            {v + "/share/readme.txt", Entry::file, "hello", 0644}};
}

}  // namespace ov::test

namespace ov::test {
// The first two bytes of a signature file's second line (the algorithm), decoded.
inline std::string from_base64_prefix(const std::string& sig_text) {
    auto start = sig_text.find('\n') + 1;
    auto line = sig_text.substr(start, sig_text.find('\n', start) - start);
    std::string out(line.size(), '\0');
    std::size_t len = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), line.data(), line.size(), nullptr, &len,
                      nullptr, sodium_base64_VARIANT_ORIGINAL);
    return out.substr(0, 2);
}
}  // namespace ov::test
