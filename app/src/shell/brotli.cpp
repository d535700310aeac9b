/*
 * Decompresses a whole Brotli stream in memory, draining the decoder through a 16 KiB stack
 * buffer.
 */
#include <brotli/decode.h>

#include "shell/page_assets.h"

namespace ov::shell {

std::optional<std::string> brotli_decompress(std::span<const unsigned char> data, std::size_t limit) {
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return std::nullopt;
    std::string out;
    const uint8_t* next_in = data.data();
    size_t avail_in = data.size();
    BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // The decoder gets all the input at once, so a request for more input means a truncated
    // stream: it ends the loop and counts as failure.
    while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        uint8_t buf[16384];
        uint8_t* next_out = buf;
        size_t avail_out = sizeof buf;
        r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
        // Tested after each chunk, so the output passes the limit by at most 16384 bytes before it
        // is dropped.
        if (out.size() > limit) {
            r = BROTLI_DECODER_RESULT_ERROR;
            break;
        }
    }
    // A complete stream must also have used up all of its input.
    bool ok = r == BROTLI_DECODER_RESULT_SUCCESS && avail_in == 0;
    BrotliDecoderDestroyInstance(st);
    if (!ok) return std::nullopt;
    return out;
}

}  // namespace ov::shell
