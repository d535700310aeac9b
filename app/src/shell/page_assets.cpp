/*
 * Answers page requests from the asset table; an unknown path and an asset that fails to
 * decompress both give none.
 */
#include "shell/page_assets.h"

#ifdef OV_HAVE_WEB_ASSETS
#include "assets.h"
#endif

namespace ov::shell {

platform::webview::ResourceResolver embedded_pages() {
#ifdef OV_HAVE_WEB_ASSETS
    return [](std::string_view path) -> std::optional<platform::webview::Resource> {
        const ov::web::Asset* a = ov::web::find_asset(path);
        if (!a) return std::nullopt;
        auto body = brotli_decompress(a->brotli);
        if (!body) return std::nullopt;
        platform::webview::Resource r;
        r.mime = std::string(a->mime);
        r.body = std::move(*body);
        // Compared as a prefix, so a type with a charset after it gets the policy too.
        if (r.mime.rfind("text/html", 0) == 0)
            r.content_security_policy = std::string(ov::web::content_security_policy());
        return r;
    };
#else
    // The resolver stays callable without assets and finds nothing.
    return [](std::string_view) -> std::optional<platform::webview::Resource> { return std::nullopt; };
#endif
}

}  // namespace ov::shell
