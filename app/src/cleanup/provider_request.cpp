/*
 * Turns a cleanup job into the HTTP parts a provider expects: a path, two JSON bodies in the order
 * they are to be tried, and the headers. The system text and the turns are made once from the job,
 * and each provider branch then only arranges them in its own shape. The second body is a copy of
 * the first without its optional settings, so a server that rejects one of those can still answer.
 * Headers depend on the endpoint alone and are built apart from the body, which the caller adds.
 */
#include "cleanup/provider_request.h"

namespace ov::cleanup {
namespace {

// The model name becomes one path segment: characters that could end it or start a query are
// percent-encoded, so a name can never reach another endpoint.
std::string path_segment(std::string_view name) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~' || c == ':';
        // A name that is just "." or ".." has its dots encoded too, since URL handling may resolve
        // such a segment away and change the path. In a name like "m-1.5" the dot stays as it is.
        if (plain && !(c == '.' && (name == "." || name == ".."))) {
            out += static_cast<char>(c);
        } else {
            // The byte is unsigned, so both halves index 0 to 15: "/" is 0x2F and becomes "%2F".
            // Non-ASCII text is encoded byte by byte.
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace

ordered_json build_chat_messages(std::string_view system, const std::vector<PromptMessage>& turns) {
    ordered_json messages = ordered_json::array();
    messages.push_back({{"role", "system"}, {"content", std::string(system)}});
    for (const auto& t : turns) messages.push_back({{"role", t.role}, {"content", t.content}});
    return messages;
}

CleanupRequest build_cleanup_request(const CleanupJob& job, std::string_view text) {
    const std::string system = cleanup_system_text(job);
    const std::vector<PromptMessage> turns = cleanup_messages(job, text);
    CleanupRequest req;

    if (job.provider == kProviderOpenAI || job.provider == kProviderOpenAICompatible) {
        req.path = "/chat/completions";
        ordered_json a;
        a["model"] = job.model;
        a["messages"] = build_chat_messages(system, turns);
        a["temperature"] = 0.2;
        // The copy has to come before the moves below, which leave a and b empty.
        ordered_json b = a;
        b.erase("temperature");
        req.bodies = {std::move(a), std::move(b)};
    } else if (job.provider == kProviderAnthropic) {
        req.path = "/messages";
        ordered_json a;
        a["model"] = job.model;
        // The Messages API refuses a request without max_tokens, so both bodies carry it. The
        // system text is a field of its own there, not a message.
        a["max_tokens"] = 4096;
        a["system"] = system;
        ordered_json msgs = ordered_json::array();
        for (const auto& t : turns) msgs.push_back({{"role", t.role}, {"content", t.content}});
        a["messages"] = std::move(msgs);
        a["temperature"] = 0.2;
        ordered_json b = a;
        b.erase("temperature");
        req.bodies = {std::move(a), std::move(b)};
    } else if (job.provider == kProviderGoogle) {
        req.path = "/models/" + path_segment(job.model) + ":generateContent";
        ordered_json a;
        a["systemInstruction"] = {{"parts", ordered_json::array({{{"text", system}}})}};
        ordered_json contents = ordered_json::array();
        for (const auto& t : turns) {
            // Gemini knows the roles "user" and "model" only, so the assistant's turns are renamed
            // and every other role goes as "user".
            contents.push_back({{"role", t.role == "assistant" ? "model" : "user"},
                                {"parts", ordered_json::array({{{"text", t.content}}})}});
        }
        a["contents"] = std::move(contents);
        // Copied before generationConfig is set: the bodies differ only in the thinking budget,
        // and the temperature stays in both.
        ordered_json b = a;
        a["generationConfig"] = {{"temperature", 0.2}, {"thinkingConfig", {{"thinkingBudget", 0}}}};
        b["generationConfig"] = {{"temperature", 0.2}};
        req.bodies = {std::move(a), std::move(b)};
    } else {  // "ollama_local", "ollama_cloud"
        req.path = "/api/chat";
        ordered_json a;
        a["model"] = job.model;
        a["messages"] = build_chat_messages(system, turns);
        // Without this Ollama streams its answer in pieces, while the caller parses the reply body
        // as one JSON document.
        a["stream"] = false;
        a["keep_alive"] = "30m";
        a["think"] = false;
        a["options"] = {{"temperature", 0.2}};
        ordered_json b = a;
        b.erase("think");
        req.bodies = {std::move(a), std::move(b)};
    }
    return req;
}

std::vector<HttpHeader> cleanup_header_list(const ProviderEndpoint& endpoint) {
    std::vector<HttpHeader> headers{{"content-type", "application/json", false}};
    // A missing key is no error here; a server that needs none gets the content type alone.
    if (!endpoint.api_key) return headers;
    const std::string& key = *endpoint.api_key;
    if (endpoint.provider == kProviderAnthropic) {
        headers.push_back({"x-api-key", key, true});
        headers.push_back({"anthropic-version", "2023-06-01", false});
    } else if (endpoint.provider == kProviderGoogle) {
        headers.push_back({"x-goog-api-key", key, true});
    } else {
        headers.push_back({"authorization", "Bearer " + key, true});
    }
    return headers;
}

HttpRequest cleanup_headers(const ProviderEndpoint& endpoint, std::string_view method, std::string_view path) {
    HttpRequest req;
    req.method = std::string(method);
    // Plain concatenation: the paths built above start with a slash, so the base address should
    // not end with one.
    req.url = endpoint.base_url + std::string(path);
    req.headers = cleanup_header_list(endpoint);
    return req;
}

}  // namespace ov::cleanup
