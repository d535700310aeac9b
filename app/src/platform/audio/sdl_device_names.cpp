/*
 * Strips the number suffix from device names for display and finds a device by its shown name. The
 * shown list keeps the order and length of SDL's list, so a position in one is a position in the
 * other, and the lookup relies on that. Nothing is kept between calls.
 */
#include "platform/audio/sdl_device_names.h"

#include <algorithm>
#include <set>

namespace ov::platform::audio::sdl {

namespace {

// "Name (n)" with n >= 2 gives "Name"; anything else gives an empty text.
std::string numbered_base(const std::string& name) {
    if (name.size() < 5 || name.back() != ')') return {};
    const std::size_t open = name.rfind(" (");
    if (open == std::string::npos || open == 0) return {};
    // For "Mic (12)" open is 3 and the size is 8, so 8 - 3 - 3 = 2 characters are taken from
    // position 5: "12".
    const std::string digits = name.substr(open + 2, name.size() - open - 3);
    // At most nine digits keep std::stoi below within the range of int.
    if (digits.empty() || digits.size() > 9 || digits.front() == '0') return {};
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return {};
    if (std::stoi(digits) < 2) return {};
    return name.substr(0, open);
}

}  // namespace

std::vector<std::string> shown_device_names(const std::vector<std::string>& sdl_names) {
    const std::set<std::string> plain(sdl_names.begin(), sdl_names.end());
    std::set<std::string> taken;
    std::vector<std::string> out;
    out.reserve(sdl_names.size());
    for (const auto& name : sdl_names) {
        const std::string base = numbered_base(name);
        // The set lets only one entry claim a base: "Mic (2)" and "Mic (3)" without a "Mic" become
        // "Mic" and "Mic (3)".
        if (!base.empty() && !plain.count(base) && taken.insert(base).second) {
            out.push_back(base);
        } else {
            out.push_back(name);
        }
    }
    return out;
}

int index_of_shown_name(const std::vector<std::string>& sdl_names, const std::string& name) {
    const auto shown = shown_device_names(sdl_names);
    const auto it = std::find(shown.begin(), shown.end(), name);
    return it == shown.end() ? -1 : static_cast<int>(it - shown.begin());
}

}  // namespace ov::platform::audio::sdl
