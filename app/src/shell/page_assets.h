#pragma once
// Serving the embedded pages: exact path lookup in the asset table, Brotli decompressed on every
// request (no decompressed copy is kept), and the content security policy on HTML answers.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/webview/web_shell.h"

namespace ov::shell {

// Decompresses one Brotli stream; none when it is damaged or larger than `limit` bytes.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> data, std::size_t limit = 64u << 20);

// The program's embedded pages (empty when the program was built without them).
platform::webview::ResourceResolver embedded_pages();

}  // namespace ov::shell
