/*
 * Checks the text form of version 4 and version 7 ids, and that version 7 ids sort as text in the
 * order they were made. The sorting works because the time fills the leading digits, most
 * significant first, in lower-case hex of fixed width. uuid_v7_from takes time and random bytes as
 * arguments, so its results can be compared exactly.
 */
#include "common/uuid.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>

namespace ov {
namespace {

// The third group starts with the version digit; the fourth starts with 8 to b, as its top two
// bits are always 10.
const std::regex kV7("^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
const std::regex kV4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

std::uint64_t unix_ms_now() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

TEST(Uuid, Version7CarriesTheCurrentTimeInItsLeadingBits) {
    const std::uint64_t before = unix_ms_now();
    const std::string id = uuid_v7();
    const std::uint64_t after = unix_ms_now();
    ASSERT_TRUE(std::regex_match(id, kV7)) << id;
    // The 48-bit millisecond time is the first 12 hex digits; the dash at index 8 is skipped.
    const std::uint64_t ms = std::stoull(id.substr(0, 8) + id.substr(9, 4), nullptr, 16);
    EXPECT_GE(ms, before);
    EXPECT_LE(ms, after);
}

TEST(Uuid, Version7IdsOfOneProcessAreStrictlyIncreasing) {
    // Thousands fall into the same millisecond; their text order must still be creation order.
    std::string previous = uuid_v7();
    for (int i = 0; i < 20000; ++i) {
        std::string next = uuid_v7();
        ASSERT_TRUE(std::regex_match(next, kV7)) << next;
        // Comparing neighbours is enough, since string order is transitive.
        ASSERT_LT(previous, next);
        previous = std::move(next);
    }
}

TEST(Uuid, Version7FromPartsIsExactAndSortsByTime) {
    const std::array<std::uint8_t, 10> ones{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    const std::array<std::uint8_t, 10> zeros{};
    // Version and variant bits override the random bits; the rest pass through.
    EXPECT_EQ(uuid_v7_from(0x0123456789ab, ones), "01234567-89ab-7fff-bfff-ffffffffffff");
    EXPECT_EQ(uuid_v7_from(0x0123456789ab, zeros), "01234567-89ab-7000-8000-000000000000");
    // Text order follows time order even against the random part.
    EXPECT_LT(uuid_v7_from(1000, ones), uuid_v7_from(1001, zeros));
    // The carry into the next byte, 00ff to 0100, would sort wrongly if the time were written low
    // byte first.
    EXPECT_LT(uuid_v7_from(0xff, ones), uuid_v7_from(0x100, zeros));
}

TEST(Uuid, Version4IsRandomAndWellFormed) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = uuid_v4();
        ASSERT_TRUE(std::regex_match(id, kV4)) << id;
        seen.insert(id);
    }
    // The set drops duplicates, so a smaller size means an id was repeated.
    EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace ov
