// The key store against the desktop session's keyring (gnome-keyring over the Secret Service).

#include <gtest/gtest.h>

#include "cleanup/cleanup_job.h"
#include "platform/credentials/key_store.h"

namespace ov {
namespace {

TEST(Keyring, StoreReadOverwriteRemove) {
    KeyStore& store = system_key_store();
    const std::string target = "Orvanta/openai";
    store.remove(target);
    EXPECT_EQ(store.read(target), std::nullopt);

    ASSERT_EQ(store.write(target, "sk-first"), std::nullopt);
    EXPECT_EQ(store.read(target), "sk-first");
    ASSERT_EQ(store.write(target, "sk-second \u00e9\u4e2d"), std::nullopt);  // replaces, bytes kept
    EXPECT_EQ(store.read(target), "sk-second \u00e9\u4e2d");

    // One secret per target: another provider's key is its own.
    ASSERT_EQ(store.write("Orvanta/anthropic", "ak"), std::nullopt);
    EXPECT_EQ(store.read(target), "sk-second \u00e9\u4e2d");
    EXPECT_EQ(read_api_key("anthropic"), "ak");
    EXPECT_EQ(read_api_key("openai"), "sk-second \u00e9\u4e2d");

    store.remove(target);
    EXPECT_EQ(store.read(target), std::nullopt);
    EXPECT_EQ(read_api_key("openai"), std::nullopt);
    EXPECT_EQ(store.read("Orvanta/anthropic"), "ak");
    store.remove(target);  // nothing stored: no failure
    store.remove("Orvanta/anthropic");
}

TEST(Keyring, EmptyOrInvalidValuesReadAsNoKey) {
    KeyStore& store = system_key_store();
    ASSERT_EQ(store.write("Orvanta/google", ""), std::nullopt);
    EXPECT_EQ(read_api_key("google"), std::nullopt);
    ASSERT_EQ(store.write("Orvanta/google", std::string("\xff\xfe", 2)), std::nullopt);
    EXPECT_EQ(read_api_key("google"), std::nullopt);
    store.remove("Orvanta/google");
}

}  // namespace
}  // namespace ov
