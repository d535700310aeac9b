// Signature checks of update packages with keys made at test time: every way a package or its
// signature can be wrong refuses it, and a refused package leaves nothing unpacked.
#include <gtest/gtest.h>

#include <functional>

#include "update/install_home.h"
#include "update/minisign.h"
#include "update/signing.h"
#include "update/updater.h"

namespace ov::update {
namespace {

using test::SigningKey;

// One install attempt seen from outside. The three texts vary independently, so a table row can
// break one and leave the other two right. Rows fill them by position, and all three are strings,
// so a new or moved field would shift the existing rows without a compile error.
struct Signed {
    std::string pubkey;        // as configured
    std::string signature;     // the feed's signature text
    std::string package_data;  // what gets installed
};

// Checks the package as the install does (the same check runs after the download), in a home
// with 0.1.0 installed; answers the error code, or "" when it installed.
std::string install_in_fresh_home(const Signed& s, std::string* versions_after = nullptr) {
    // A new home for each call, so a version installed by one row can't appear in the next row's
    // result. It is declared before the updater and therefore destroyed after it.
    test::InstallHome home;
    UpdaterOptions options;
    options.endpoints = {"https://updates.example/updates/latest.json"};
    options.pubkey = s.pubkey;
    options.current_version = "0.1.0";
    options.layout = home.layout();
    auto updater = Updater::build(options);
    // A refusal while building the updater returns here, before versions_after is written, so the
    // caller's string stays as it was.
    if (!updater) return updater.error().code;
    const auto file = home.path() / "package.tar.gz";
    test::write_file(file, s.package_data);
    // The announced size is taken from the very data under test, so an altered package still
    // agrees with it and the refusal has to come from the signature check. The version "0.2.0" is
    // the one a trusted comment has to name.
    UpdateHandle handle{Release{"0.2.0", "https://updates.example/p.tar.gz", s.package_data.size(), s.signature}};
    auto done = updater->install(handle, std::make_shared<PackageFile>(file));
    // Read after success and failure alike, because the state left by a refused package matters as
    // much as the error code.
    if (versions_after) *versions_after = home.versions() + " current=" + home.current();
    return done ? "" : done.error().code;
}

// Returns the archive's bytes and also leaves good.tar.gz in the caller's directory; the test with
// the minisign program signs that file, so the name has to stay the same in both.
std::string good_package(const test::TempDir& dir) {
    const auto file = dir / "good.tar.gz";
    test::write_package(file, test::good_entries("0.2.0"));
    return test::read_file(file);
}

TEST(UpdateVerification, OurOwnSignaturesTable) {
    test::TempDir dir;
    const std::string data = good_package(dir);
    const SigningKey key = SigningKey::make();
    const SigningKey other = SigningKey::make();
    std::string flipped = data;
    // Flips the lowest bit of the middle byte. The length doesn't change, so only the content
    // differs from what was signed.
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x01);
    // Tab-separated fields. The version field has to equal the release version in
    // install_in_fresh_home, or the good rows would be refused too.
    const std::string tc = "timestamp:1766100000\tfile:orvanta-0.2.0.tar.gz\tversion:0.2.0";
    SigningKey::SignOptions legacy;
    legacy.prehash = false;
    SigningKey::SignOptions hashed_called_legacy;  // prehashed bytes, but labelled "Ed"
    hashed_called_legacy.algorithm_override = "Ed";
    SigningKey::SignOptions legacy_called_hashed;  // signed over the data, but labelled "ED"
    legacy_called_hashed.prehash = false;
    legacy_called_hashed.algorithm_override = "ED";
    SigningKey::SignOptions unknown_alg;
    unknown_alg.algorithm_override = "EX";
    SigningKey::SignOptions wrong_id;
    // Signed by the right key but stating the other key's id: the counterpart of the forger row,
    // where the id is right and the key is wrong.
    wrong_id.key_id = other.id;
    std::string changed_comment = key.sign(data, tc);
    // Edits the finished signature text, so the comment no longer matches what was signed over it.
    // "version:0.2.0" is 13 characters long and so is its replacement, which keeps the rest of the
    // text in place.
    changed_comment.replace(changed_comment.find("version:0.2.0"), 13, "version:0.2.1");

    struct Case {
        const char* what;
        Signed s;
        std::string expected;  // "" installs
    };
    // The codes tell the kinds of failure apart: bad_signature for text that can't be read or
    // names an unknown algorithm, wrong_key for a foreign key id, signature_mismatch when
    // everything parses but the check or the signed version fails. A known label on the wrong kind
    // of signature is therefore a mismatch, while "EX" is a bad signature.
    const std::vector<Case> cases = {
        {"good, prehashed (ED)", {key.config_pubkey(), key.sign(data, tc), data}, ""},
        {"good, legacy (Ed)", {key.config_pubkey(), key.sign(data, tc, legacy), data}, ""},
        {"good, key given as its bare key line", {key.key_line(), key.sign(data, tc), data}, ""},
        {"one flipped byte in the package", {key.config_pubkey(), key.sign(data, tc), flipped}, "signature_mismatch"},
        {"wrong key id", {key.config_pubkey(), key.sign(data, tc, wrong_id), data}, "wrong_key"},
        {"signed by another key under our id",
         {key.config_pubkey(),
          [&] {
              // With our id on the other key, the id comparison passes and only the cryptographic
              // check can refuse the signature.
              SigningKey forger = other;
              forger.id = key.id;
              return forger.sign(data, tc);
          }(),
          data},
         "signature_mismatch"},
        {"trusted comment names another version",
         {key.config_pubkey(), key.sign(data, "timestamp:1\tversion:0.2.1"), data},
         "signature_mismatch"},
        {"trusted comment names no version",
         {key.config_pubkey(), key.sign(data, "timestamp:1"), data},
         "signature_mismatch"},
        {"trusted comment changed after signing", {key.config_pubkey(), changed_comment, data}, "signature_mismatch"},
        {"prehashed signature labelled Ed",
         {key.config_pubkey(), key.sign(data, tc, hashed_called_legacy), data},
         "signature_mismatch"},
        {"plain signature labelled ED",
         {key.config_pubkey(), key.sign(data, tc, legacy_called_hashed), data},
         "signature_mismatch"},
        {"unknown algorithm", {key.config_pubkey(), key.sign(data, tc, unknown_alg), data}, "bad_signature"},
        {"signature text cut short", {key.config_pubkey(), key.sign(data, tc).substr(0, 60), data}, "bad_signature"},
        {"empty configured key", {"", key.sign(data, tc), data}, "no_update_key"},
        {"configured key that does not parse", {"bm90IGEga2V5", key.sign(data, tc), data}, "bad_key"},
    };
    for (const auto& c : cases) {
        std::string after;
        EXPECT_EQ(install_in_fresh_home(c.s, &after), c.expected) << c.what;
        // The two rows with an unusable configured key are left out: the updater isn't built for
        // them, so the string is still empty and there is no state to compare.
        if (!c.expected.empty() && c.expected != "no_update_key" && c.expected != "bad_key")
            EXPECT_EQ(after, "0.1.0 current=0.1.0") << c.what << ": nothing unpacked";
        // An update adds its version beside the old one and moves current to it; 0.1.0 stays on
        // disk.
        if (c.expected.empty()) EXPECT_EQ(after, "0.1.0 0.2.0 current=0.2.0") << c.what;
    }
}

TEST(UpdateVerification, SignaturesOfTheMinisignProgram) {
    if (!test::have_minisign()) GTEST_SKIP() << "minisign is not installed (scripts/packages.txt)";
    test::TempDir dir;
    const std::string data = good_package(dir);
    const std::string pubkey = test::minisign_keygen(dir.path());
    ASSERT_FALSE(pubkey.empty());
    const auto file = dir / "good.tar.gz";
    // Signs the good.tar.gz that good_package left in this directory. The comment holds nothing
    // but the version, which shows that the timestamp and file fields aren't needed.
    const std::string hashed = test::minisign_sign(dir.path(), file, "version:0.2.0");
    const std::string legacy = test::minisign_sign(dir.path(), file, "version:0.2.0", true);
    // A valid signature over the same file by the same key; only the version it names differs from
    // the release, and that alone has to refuse it.
    const std::string other_version = test::minisign_sign(dir.path(), file, "version:0.3.0");
    ASSERT_FALSE(hashed.empty());
    std::string flipped = data;
    // Index 100 needs a package longer than 100 bytes.
    flipped[100] = static_cast<char>(flipped[100] ^ 0x80);
    test::TempDir other_dir;
    const std::string other_key = test::minisign_keygen(other_dir.path());
    // The legacy form written by the program as "Ed", its prehashed form as "ED".
    EXPECT_EQ(test::from_base64_prefix(hashed), "ED");
    EXPECT_EQ(test::from_base64_prefix(legacy), "Ed");
    EXPECT_EQ(install_in_fresh_home({pubkey, hashed, data}), "");
    EXPECT_EQ(install_in_fresh_home({pubkey, legacy, data}), "");
    EXPECT_EQ(install_in_fresh_home({pubkey, hashed, flipped}), "signature_mismatch");
    EXPECT_EQ(install_in_fresh_home({pubkey, other_version, data}), "signature_mismatch");
    // An untouched package and signature under another generated key fail on the key id, hence
    // wrong_key and not signature_mismatch.
    EXPECT_EQ(install_in_fresh_home({other_key, hashed, data}), "wrong_key");
    EXPECT_EQ(install_in_fresh_home({"", hashed, data}), "no_update_key");
}

TEST(UpdateVerification, KeyIdAndSignedVersionAreRead) {
    const SigningKey key = SigningKey::make();
    auto parsed = parse_public_key(key.config_pubkey());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->key_id, key.id);
    // Parsing checks the form only; no key is involved here, and the version is read out of the
    // trusted comment between other fields.
    auto sig = parse_signature(key.sign("x", "timestamp:1\tfile:a\tversion:1.2.3"));
    ASSERT_TRUE(sig);
    EXPECT_EQ(signed_version(*sig), "1.2.3");
    // With two version fields there is no telling which one was meant, so neither is taken, even
    // though the first alone would be valid.
    auto twice = parse_signature(key.sign("x", "version:1.2.3 version:1.2.4"));
    ASSERT_TRUE(twice);
    EXPECT_EQ(signed_version(*twice), std::nullopt) << "two versions name none";
    EXPECT_EQ(parse_signature(std::string(5000, 'a')).error().code, "bad_signature");
}

}  // namespace
}  // namespace ov::update
