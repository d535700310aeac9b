// The key store against the desktop session's keyring (gnome-keyring over the Secret Service).

#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include <chrono>

#include "cleanup/cleanup_job.h"
#include "platform/credentials/key_store.h"

namespace ov::cleanup {
namespace {

// The same secret is checked along two routes: the store takes the full target, while read_api_key
// takes the bare provider name and finds "openai" under "Orvanta/openai".
TEST(Keyring, StoreReadOverwriteRemove) {
    platform::credentials::KeyStore& store = platform::credentials::system_key_store();
    EXPECT_TRUE(store.available());
    const std::string target = "Orvanta/openai";
    (void)store.remove(target);
    // Holds whether or not an earlier run left an entry behind, because the remove before it
    // clears the target and its result is ignored.
    EXPECT_EQ(store.read(target), std::nullopt);

    ASSERT_TRUE(store.write(target, "sk-first").ok());
    EXPECT_EQ(store.read(target), "sk-first");
    ASSERT_TRUE(store.write(target, "sk-second \u00e9\u4e2d").ok());  // replaces, bytes kept
    EXPECT_EQ(store.read(target), "sk-second \u00e9\u4e2d");

    // One secret per target: another provider's key is its own.
    ASSERT_TRUE(store.write("Orvanta/anthropic", "ak").ok());
    EXPECT_EQ(store.read(target), "sk-second \u00e9\u4e2d");
    EXPECT_EQ(read_api_key("anthropic"), "ak");
    EXPECT_EQ(read_api_key("openai"), "sk-second \u00e9\u4e2d");

    (void)store.remove(target);
    EXPECT_EQ(store.read(target), std::nullopt);
    EXPECT_EQ(read_api_key("openai"), std::nullopt);
    EXPECT_EQ(store.read("Orvanta/anthropic"), "ak");
    EXPECT_TRUE(store.remove(target).ok());  // nothing stored: no failure
    (void)store.remove("Orvanta/anthropic");
}

// Both writes succeed, so unusable values are turned away on reading: an empty secret and two
// bytes that are not valid UTF-8 each come back from read_api_key as no key.
TEST(Keyring, EmptyOrInvalidValuesReadAsNoKey) {
    platform::credentials::KeyStore& store = platform::credentials::system_key_store();
    ASSERT_TRUE(store.write("Orvanta/google", "").ok());
    EXPECT_EQ(read_api_key("google"), std::nullopt);
    ASSERT_TRUE(store.write("Orvanta/google", std::string("\xff\xfe", 2)).ok());
    EXPECT_EQ(read_api_key("google"), std::nullopt);
    (void)store.remove("Orvanta/google");
}

// Last in this program: it leaves the session's keyring locked.
TEST(Keyring, LockedKeyringReadsAsNoKeyWithoutPrompting) {
    platform::credentials::KeyStore& store = platform::credentials::system_key_store();
    ASSERT_TRUE(store.write("Orvanta/openai", "sk-locked").ok());
    // Proves the key is readable before the lock, so that its absence further down can be put down
    // to the lock.
    ASSERT_EQ(store.read("Orvanta/openai"), "sk-locked");

    // GLib expects a null error on entry. One variable can serve all three calls because each
    // ASSERT leaves the test at the first failure.
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    ASSERT_NE(service, nullptr) << (error ? error->message : "");
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_NE(collection, nullptr) << (error ? error->message : "");
    // The list borrows the collection's pointer, so g_list_free releases just the nodes and the
    // reference is dropped by g_object_unref at the end.
    GList* objects = g_list_append(nullptr, collection);
    GList* locked = nullptr;
    // The return value counts the objects locked. With zero the key would still be readable, and
    // the checks after it would test nothing.
    ASSERT_GT(secret_service_lock_sync(service, objects, nullptr, &locked, &error), 0) << (error ? error->message : "");
    g_list_free_full(locked, g_object_unref);
    g_list_free(objects);

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(store.read("Orvanta/openai"), std::nullopt);
    EXPECT_EQ(read_api_key("openai"), std::nullopt);
    // Answered by the keyring, not by the read's deadline running out behind an unlock prompt.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    g_object_unref(collection);
    g_object_unref(service);
}

}  // namespace
}  // namespace ov::cleanup
