/*
 * Walks the header field by field on one stream and returns at the first value that does not
 * match. Each read moves the stream forward, so the order of the checks is the file's layout:
 * magic number, length-prefixed type name, version and sizes, then the layer shapes. Moving or
 * dropping a read would shift every later field.
 */
#include "core/vad_file.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>

namespace ov::worker {

std::optional<std::string> check_vad_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot open " + path + ": " + std::strerror(errno);
    const auto i32 = [&](std::int32_t& v) { return static_cast<bool>(in.read(reinterpret_cast<char*>(&v), 4)); };
    const std::string bad = path + " is not a Silero VAD model: ";

    std::int32_t magic = 0, name_len = 0;
    if (!i32(magic) || static_cast<std::uint32_t>(magic) != 0x67676D6Cu) return bad + "no ggml header";
    // The bound comes before the string is built: a negative length would turn into a huge size in
    // the cast, and a garbage one could ask for gigabytes.
    if (!i32(name_len) || name_len <= 0 || name_len > 64) return bad + "bad model type";
    std::string name(static_cast<std::size_t>(name_len), '\0');
    if (!in.read(name.data(), name_len)) return bad + "truncated header";
    // Only the prefix counts, so any suffix after "silero" passes.
    if (name.rfind("silero", 0) != 0) return bad + "model type \"" + name + "\"";
    // The three version numbers are read to get past them; their values are not checked.
    std::int32_t version[3], window = 0, context = 0, layers = 0;
    if (!i32(version[0]) || !i32(version[1]) || !i32(version[2]) || !i32(window) || !i32(context) || !i32(layers)) {
        return bad + "truncated header";
    }
    // A window of 512 with a context of 64 passes; a context longer than its window does not.
    if (window < 256 || window > 65536 || context < 0 || context > window) return bad + "bad window size";
    // The detection graph is built for exactly these encoder and decoder shapes.
    const std::int32_t encoder[4][3] = {{129, 128, 3}, {128, 64, 3}, {64, 64, 3}, {64, 128, 3}};
    if (layers != 4) return bad + "unexpected encoder layer count " + std::to_string(layers);
    for (const auto& shape : encoder) {
        for (std::int32_t want : shape) {
            std::int32_t v = 0;
            if (!i32(v)) return bad + "truncated header";
            if (v != want) return bad + "unexpected encoder shape";
        }
    }
    const std::int32_t rest[4] = {128, 128, 128, 1};  // LSTM input and hidden size, final convolution
    for (std::int32_t want : rest) {
        std::int32_t v = 0;
        if (!i32(v)) return bad + "truncated header";
        if (v != want) return bad + "unexpected decoder shape";
    }
    return std::nullopt;
}

}  // namespace ov::worker
