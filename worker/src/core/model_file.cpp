/*
 * Reads twelve 32-bit integers, 48 bytes, from the start of the file and returns the first
 * mismatch it finds. The magic number is tested before the sizes, because the other values mean
 * nothing in a file of another kind. Data after those 48 bytes is not looked at.
 */
#include "core/model_file.h"

#include <cstdint>
#include <fstream>

namespace ov::worker {

std::optional<std::string> check_model_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::int32_t h[12] = {};
    if (!in.read(reinterpret_cast<char*>(h), sizeof h)) {
        if (in.gcount() == 0) return std::nullopt;  // unreadable or empty: the library reports it
        // Reached with 1 to 47 bytes, too few to fill the array.
        return path + " is not a Whisper model: truncated header";
    }
    const std::string bad = path + " is not a Whisper model: ";
    if (static_cast<std::uint32_t>(h[0]) != 0x67676D6Cu) return bad + "no ggml header";
    const std::int32_t n_vocab = h[1], audio_ctx = h[2], audio_state = h[3], audio_head = h[4], audio_layer = h[5];
    const std::int32_t text_ctx = h[6], text_state = h[7], text_head = h[8], text_layer = h[9], n_mels = h[10];
    if (n_vocab < 51864 || n_vocab > 51866) return bad + "vocabulary size " + std::to_string(n_vocab);
    if (audio_ctx != 1500 || text_ctx != 448)
        return bad + "context sizes " + std::to_string(audio_ctx) + "/" + std::to_string(text_ctx);
    // The width must divide evenly among the heads: 384 with 6 heads passes, 384 with 5 does not.
    // Testing heads > 0 first keeps the modulo from dividing by zero.
    const auto shape_ok = [](std::int32_t state, std::int32_t heads, std::int32_t layers) {
        return state > 0 && state <= 8192 && heads > 0 && heads <= 256 && state % heads == 0 && layers > 0 &&
               layers <= 256;
    };
    if (!shape_ok(audio_state, audio_head, audio_layer) || !shape_ok(text_state, text_head, text_layer) ||
        audio_state != text_state) {
        return bad + "layer sizes";
    }
    if (n_mels != 80 && n_mels != 128) return bad + std::to_string(n_mels) + " mel bands";
    return std::nullopt;
}

}  // namespace ov::worker
