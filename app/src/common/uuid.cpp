#include "common/uuid.h"

#include <sodium.h>

#include <chrono>
#include <cstdlib>
#include <mutex>

namespace ov {

namespace {
void random_bytes(void* out, std::size_t n) {
    static const bool ready = sodium_init() >= 0;
    if (!ready) std::abort();  // no safe source of randomness
    randombytes_buf(out, n);
}
}  // namespace

std::string uuid_text(const std::array<std::uint8_t, 16>& b) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(hex[b[i] >> 4]);
        out.push_back(hex[b[i] & 0x0F]);
    }
    return out;
}

std::string uuid_v7_from(std::uint64_t unix_ms, const std::array<std::uint8_t, 10>& r) {
    std::array<std::uint8_t, 16> b{};
    for (int i = 0; i < 6; ++i) b[i] = static_cast<std::uint8_t>(unix_ms >> (8 * (5 - i)));
    b[6] = static_cast<std::uint8_t>(0x70 | (r[0] & 0x0F));
    b[7] = r[1];
    b[8] = static_cast<std::uint8_t>(0x80 | (r[2] & 0x3F));
    for (int i = 9; i < 16; ++i) b[i] = r[i - 6];
    return uuid_text(b);
}

std::string uuid_v7() {
    // Within one process the ids are strictly increasing: inside one millisecond (or when the
    // clock steps back) the 12 bits after the version count up from the previous id, so rows
    // ordered by (created_at, id) keep the order in which they were made.
    static std::mutex mutex;
    static std::uint64_t last_ms = 0;
    static std::uint16_t last_seq = 0;

    std::array<std::uint8_t, 10> r{};
    random_bytes(r.data(), r.size());
    const auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    std::uint64_t ms = now < 0 ? 0 : static_cast<std::uint64_t>(now);
    std::uint16_t seq = static_cast<std::uint16_t>(((r[0] & 0x0F) << 8 | r[1]) & 0x7FF);  // leave room to count
    {
        std::lock_guard lock(mutex);
        if (ms <= last_ms) {
            ms = last_ms;
            seq = static_cast<std::uint16_t>(last_seq + 1);
            if (seq > 0xFFF) {
                ++ms;
                seq &= 0x7FF;
            }
        }
        last_ms = ms;
        last_seq = seq;
    }
    r[0] = static_cast<std::uint8_t>(seq >> 8);
    r[1] = static_cast<std::uint8_t>(seq & 0xFF);
    return uuid_v7_from(ms, r);
}

std::string uuid_v4() {
    std::array<std::uint8_t, 16> b{};
    random_bytes(b.data(), b.size());
    b[6] = static_cast<std::uint8_t>(0x40 | (b[6] & 0x0F));
    b[8] = static_cast<std::uint8_t>(0x80 | (b[8] & 0x3F));
    return uuid_text(b);
}

}  // namespace ov
