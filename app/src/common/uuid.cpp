#include "common/uuid.h"

#include <sodium.h>

#include <chrono>
#include <cstdlib>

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
    std::array<std::uint8_t, 10> r{};
    random_bytes(r.data(), r.size());
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return uuid_v7_from(ms < 0 ? 0 : static_cast<std::uint64_t>(ms), r);
}

std::string uuid_v4() {
    std::array<std::uint8_t, 16> b{};
    random_bytes(b.data(), b.size());
    b[6] = static_cast<std::uint8_t>(0x40 | (b[6] & 0x0F));
    b[8] = static_cast<std::uint8_t>(0x80 | (b[8] & 0x3F));
    return uuid_text(b);
}

}  // namespace ov
