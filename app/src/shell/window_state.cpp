/*
 * Turns a map of window labels and geometry into JSON text and back, and moves that text to and
 * from disk. Loading reads the whole file and hands it to the parser, which judges each entry by
 * itself, so a bad entry costs only itself. Saving serialises first, writes a sibling file and
 * renames it over the real one. Nothing is cached between calls, and a file that cannot be opened
 * loads as an empty map.
 */
#include "shell/window_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace ov::shell {

std::filesystem::path window_state_file(const std::string& app_id) {
    std::filesystem::path base;
    // A relative XDG_CONFIG_HOME is ignored and HOME is tried instead; with neither usable the
    // path is empty.
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') {
        base = x;
    } else if (const char* h = std::getenv("HOME"); h && *h) {
        base = std::filesystem::path(h) / ".config";
    } else {
        return {};
    }
    return base / app_id / ".window-state.json";
}

WindowStates parse_window_states(const std::string& text) {
    WindowStates out;
    // Passing false turns parse exceptions off: malformed text yields a discarded value, which
    // fails the object test below and gives an empty map.
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object()) return out;
    for (auto& item : j.items()) {
        // Named apart, not bound: lambdas below capture them (clang 14 cannot capture bindings).
        const std::string& label = item.key();
        auto& v = item.value();
        if (!v.is_object()) continue;
        auto int_of = [&](const char* k, int& dst) {
            auto it = v.find(k);
            if (it == v.end() || !it->is_number_integer()) return false;
            long long n = it->get<long long>();
            // This range check keeps the cast to int from overflowing.
            if (n < -100000 || n > 100000) return false;
            dst = static_cast<int>(n);
            return true;
        };
        // Unlike the geometry, a missing or non-boolean flag keeps its default of false and does
        // not drop the entry.
        auto bool_of = [&](const char* k, bool& dst) {
            auto it = v.find(k);
            if (it != v.end() && it->is_boolean()) dst = it->get<bool>();
        };
        WindowState s;
        if (!int_of("x", s.x) || !int_of("y", s.y) || !int_of("width", s.width) || !int_of("height", s.height))
            continue;
        // Negative x and y are kept, but an entry without a positive size is dropped.
        if (s.width <= 0 || s.height <= 0) continue;
        bool_of("maximized", s.maximized);
        bool_of("decorations", s.decorations);
        bool_of("fullscreen", s.fullscreen);
        out[label] = s;
    }
    return out;
}

std::string serialize_window_states(const WindowStates& states) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    for (const auto& [label, s] : states) {
        j[label] = {{"width", s.width},
                    {"height", s.height},
                    {"x", s.x},
                    {"y", s.y},
                    {"maximized", s.maximized},
                    {"decorations", s.decorations},
                    {"fullscreen", s.fullscreen}};
    }
    // Invalid UTF-8 in a label becomes a replacement character; the default handler would throw.
    return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

WindowStates load_window_states(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::stringstream ss;
    ss << in.rdbuf();
    return parse_window_states(ss.str());
}

bool save_window_states(const std::filesystem::path& file, const WindowStates& states) {
    std::error_code ec;
    // The error is not checked here, because without the folder the open below fails and returns
    // false.
    std::filesystem::create_directories(file.parent_path(), ec);
    const std::string text = serialize_window_states(states);
    const std::filesystem::path tmp = file.string() + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const char* p = text.data();
    std::size_t left = text.size();
    bool ok = true;
    // A write may take only part of the text, so the loop advances until none is left.
    while (left > 0) {
        ssize_t w = ::write(fd, p, left);
        if (w <= 0) {
            ok = false;
            break;
        }
        p += w;
        left -= static_cast<std::size_t>(w);
    }
    // close comes first in the expression so that the descriptor is released even after a failed
    // write.
    ok = ::close(fd) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), file.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace ov::shell
