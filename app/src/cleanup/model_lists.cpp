/*
 * Asks the configured provider for its models and reduces the answer to names usable for cleanup.
 * cleanup_models loads the settings, resolves address and key, fetches the list, and hands the
 * parsed reply to the reader for that provider's format. A failure at any of these stages ends the
 * run with its error. A reply that is valid JSON but has an unexpected shape gives an empty list
 * instead.
 */
#include "cleanup/model_lists.h"

#include <algorithm>
#include <variant>

#include <unicode/uchar.h>

#include "cleanup/provider_reply.h"
#include "cleanup/provider_request.h"
#include "common/unicode.h"
#include "platform/credentials/key_store.h"
#include "state/settings.h"

namespace ov::cleanup {
namespace {

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

// Each path starts with "/" because base addresses are stored without a trailing one. Two
// providers are asked for up to 1000 names at once, since no further page is requested. Any other
// provider id falls through to the Ollama path.
std::string model_list_path(std::string_view provider) {
    if (provider == kProviderOpenAI || provider == kProviderOpenAICompatible) return "/models";
    if (provider == kProviderAnthropic) return "/models?limit=1000";
    if (provider == kProviderGoogle) return "/models?pageSize=1000";
    return "/api/tags";
}

// Collects the string `field` of each object in the array at `key`. The types are checked before
// each access, so a malformed element is skipped and does not throw: with "data" and "id",
// [{"id":"a"},{"id":5}] gives just "a".
std::vector<std::string> list_names_at(const json& value, std::string_view key, std::string_view field) {
    std::vector<std::string> names;
    if (!value.is_object()) return names;
    auto arr = value.find(key);
    if (arr == value.end() || !arr->is_array()) return names;
    for (const auto& el : *arr) {
        if (!el.is_object()) continue;
        auto f = el.find(field);
        if (f != el.end() && f->is_string()) names.push_back(f->get<std::string>());
    }
    return names;
}

// Works in two stages: the name must start like a chat model, and must then contain none of the
// refused words. "o3-mini" passes, "omni-x" fails the first stage, and "gpt-x-audio" fails the
// second.
bool is_openai_chat_model(std::string_view name) {
    bool prefix = starts_with(name, "gpt-") || starts_with(name, "chatgpt");
    if (!prefix && !name.empty() && name[0] == 'o') {
        std::size_t pos = 1;
        // A bare "o" has no second character to decode and is refused.
        if (pos < name.size()) {
            char32_t second = decode_utf8(name, pos);
            // Any character with a Unicode numeric type counts here, not just the ASCII digits.
            prefix = u_getIntPropertyValue(static_cast<UChar32>(second), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
        }
    }
    if (!prefix) return false;
    for (std::string_view refused : {"audio", "realtime", "tts", "transcribe", "image", "search", "instruct"})
        if (contains(name, refused)) return false;
    return true;
}

std::vector<std::string> gemini_model_names(const json& models) {
    std::vector<std::string> names;
    if (!models.is_array()) return names;
    for (const auto& el : models) {
        if (!el.is_object()) continue;
        auto methods = el.find("supportedGenerationMethods");
        if (methods == el.end() || !methods->is_array()) continue;
        // The type test must stay first, because get<std::string> throws on a value that is not a
        // string.
        bool generates = std::any_of(methods->begin(), methods->end(), [](const json& m) {
            return m.is_string() && m.get<std::string>() == "generateContent";
        });
        if (!generates) continue;
        auto n = el.find("name");
        if (n == el.end() || !n->is_string()) continue;
        // This view points into `models`, so nothing is copied until the name is accepted.
        // Prefixes are stripped in a loop, 7 being the length of "models/", and the "gemini" test
        // below relies on their being gone.
        std::string_view name = n->get_ref<const std::string&>();
        while (starts_with(name, "models/")) name.remove_prefix(7);
        if (!starts_with(name, "gemini")) continue;
        if (contains(name, "image") || contains(name, "tts") || contains(name, "audio") || contains(name, "live"))
            continue;
        names.emplace_back(name);
    }
    return names;
}

// Only the OpenAI and Google branches filter by model family; the others take the names as listed.
// The steps after the branches apply to every provider.
std::vector<std::string> model_names_from_reply(std::string_view provider, const json& reply) {
    std::vector<std::string> names;
    if (provider == kProviderOpenAI) {
        // The names belong to a temporary list that lives for the whole loop, so they can be moved
        // out.
        for (auto& n : list_names_at(reply, "data", "id"))
            if (is_openai_chat_model(n)) names.push_back(std::move(n));
    } else if (provider == kProviderOpenAICompatible || provider == kProviderAnthropic) {
        names = list_names_at(reply, "data", "id");
    } else if (provider == kProviderGoogle) {
        if (reply.is_object()) {
            auto m = reply.find("models");
            if (m != reply.end() && m->is_array()) names = gemini_model_names(*m);
        }
    } else {
        names = list_names_at(reply, "models", "name");
    }
    // Drops names containing "embed", whichever provider listed them.
    std::erase_if(names, [](const std::string& n) { return contains(n, "embed"); });
    // The sort has to come before std::unique, which only removes repeats that stand next to each
    // other.
    std::sort(names.begin(), names.end());  // std::string compares bytes as unsigned char
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// Checks run from the outside in: transport, then HTTP status, then JSON. The result is the whole
// parsed document, whose shape is left to model_names_from_reply.
Result<json> fetch_model_names(const ProviderEndpoint& endpoint, std::string_view path, HttpTimeouts timeouts) {
    using R = Result<json>;
    auto client = HttpClient::create(timeouts);
    if (!client) return R::failure(client.error());
    auto sent = client.value().send(cleanup_headers(endpoint, "GET", path));
    if (!sent) return R::failure(Error::parse(map_cleanup_transport_error(sent.error())));
    const auto& reply = sent.value();
    // The status is judged before the body is parsed, so an error page that is not JSON still
    // reports its real cause, such as "cleanup_rate_limited".
    if (auto code = map_cleanup_status(endpoint.provider, reply.status)) return R::failure(Error::parse(*code));
    auto parsed = parse_json(sanitize_utf8(reply.body));
    if (!parsed) return R::failure(Error("cleanup_failed", "unexpected reply"));
    return R::success(std::move(*parsed));
}

// Blocks the calling thread while the key is read and the request runs, the latter under
// kModelListTimeouts, so keep it off threads that must not stall.
Result<std::vector<std::string>> cleanup_models(state::AppState& state, platform::credentials::KeyStore& keys) {
    using R = Result<std::vector<std::string>>;
    const state::Settings settings = state::load_settings(state);
    auto endpoint = resolve_provider(settings, keys);
    if (!endpoint) return R::failure(endpoint.error());
    auto reply = fetch_model_names(endpoint.value(), model_list_path(endpoint.value().provider));
    if (!reply) return R::failure(reply.error());
    return R::success(model_names_from_reply(endpoint.value().provider, reply.value()));
}

Result<std::vector<std::string>> cleanup_models(state::AppState& state) {
    return cleanup_models(state, platform::credentials::system_key_store());
}

}  // namespace ov::cleanup
