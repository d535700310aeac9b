/*
 * Gathers what a text cleanup run needs into one job, from the settings, the database and the key
 * store. Two paths build it. Dictation gets no job when there is nothing to run, and its job
 * leaves the key empty until a separate call reads it. The command path resolves address and key
 * at once and answers with an error code when a required part is missing. Both take the database
 * lock in short scopes, one for the style and another for the dictionary words.
 */
#include "cleanup/cleanup_job.h"

#include <algorithm>

#include "common/unicode.h"
#include "platform/credentials/key_store.h"
#include "state/app_state.h"
#include "state/dictionary.h"
#include "state/settings.h"
#include "state/styles_builtin.h"

namespace ov::cleanup {
namespace {

constexpr std::size_t kDictionaryWordsMaxChars = 4000;
constexpr unsigned kCommandMinTimeout = 20;

std::optional<ResolvedStyle> resolve_style_locked(state::AppState& state, std::string_view id) {
    auto db = state.db.lock();
    return resolve_style(*db, id);
}

}  // namespace

// A stored row replaces a built-in style's prompt only when the row is itself marked built-in, and
// the result then has no example. "verbatim" skips the database, so no row can change it.
std::optional<ResolvedStyle> resolve_style(state::Database& db, std::string_view style_id) {
    const state::BuiltinStyle* builtin = state::builtin_style(style_id);
    if (builtin) {
        if (style_id != "verbatim") {
            auto row = state::load_style_row(db, style_id);
            if (row && row->built_in) return ResolvedStyle{std::string(style_id), row->prompt, std::nullopt};
        }
        return ResolvedStyle{std::string(style_id), std::string(builtin->prompt), std::string(builtin->example)};
    }
    auto row = state::load_style_row(db, style_id);
    // A row marked built-in whose id is not among the built-in styles is ignored, so that id
    // resolves to nothing.
    if (row && !row->built_in) return ResolvedStyle{std::string(style_id), row->prompt, std::nullopt};
    return std::nullopt;
}

// White space goes first, then every trailing slash: " host/v1// " becomes "host/v1", while "//"
// alone gives none.
std::optional<std::string> normalize_base_url(std::string_view address) {
    std::string_view s = trim_white_space(address);
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    if (s.empty()) return std::nullopt;
    return std::string(s);
}

std::string api_key_target(std::string_view provider) { return "Orvanta/" + std::string(provider); }

std::optional<std::string> read_api_key(platform::credentials::KeyStore& keys, std::string_view provider) {
    std::optional<std::string> key;
    try {
        key = keys.read(api_key_target(provider));
    } catch (...) {
        return std::nullopt;
    }
    // An empty key, one that is not valid UTF-8 and a read that throws all look like a missing key
    // to the caller.
    if (!key || key->empty() || !is_valid_utf8(*key)) return std::nullopt;
    return key;
}

std::optional<std::string> read_api_key(std::string_view provider) {
    return read_api_key(platform::credentials::system_key_store(), provider);
}

namespace {

// The provider's normalised base address; none when it has none.
std::optional<std::string> provider_address(std::string_view provider, std::string_view cleanup_url,
                                            std::string_view compat_url) {
    std::string_view address;
    if (provider == kProviderOpenAI) address = kOpenAIUrl;
    else if (provider == kProviderGoogle) address = kGoogleUrl;
    else if (provider == kProviderAnthropic) address = kAnthropicUrl;
    else if (provider == kProviderOllamaCloud) address = kOllamaCloudUrl;
    else if (provider == kProviderOpenAICompatible) address = compat_url;
    else address = cleanup_url;  // "ollama_local"
    return normalize_base_url(address);
}

}  // namespace

Result<ProviderEndpoint> resolve_provider(std::string_view provider, std::string_view cleanup_url,
                                          std::string_view compat_url, platform::credentials::KeyStore& keys) {
    using R = Result<ProviderEndpoint>;
    // The address is checked before the key, so when both are missing the caller sees
    // "cleanup_no_address".
    auto base = provider_address(provider, cleanup_url, compat_url);
    if (!base) return R::failure(Error("cleanup_no_address"));

    ProviderEndpoint ep{std::string(provider), std::move(*base), std::nullopt};
    if (provider != kProviderOllamaLocal) {
        ep.api_key = read_api_key(keys, provider);
        // For the compatible provider a missing key is no error: the endpoint is returned with the
        // key left empty.
        if (!ep.api_key && provider != kProviderOpenAICompatible) return R::failure(Error("cleanup_no_key"));
    }
    return R::success(std::move(ep));
}

Result<ProviderEndpoint> resolve_provider(const state::Settings& s, platform::credentials::KeyStore& keys) {
    return resolve_provider(s.cleanup_provider, s.cleanup_url, s.cleanup_compat_url, keys);
}

Result<ProviderEndpoint> resolve_provider(const state::Settings& s) {
    return resolve_provider(s, platform::credentials::system_key_store());
}

std::vector<std::string> select_dictionary_words(const std::vector<state::DictionaryEntry>& entries) {
    std::vector<std::string> words;
    std::size_t chars = 0;
    for (const auto& e : entries) {
        const std::string& word = e.replacement ? *e.replacement : e.term;
        // Compares the chosen text, not the term, so two terms with the same replacement add one
        // word.
        if (std::find(words.begin(), words.end(), word) != words.end()) continue;
        const std::size_t n = scalar_count(word);
        // Two characters are charged between neighbouring words: 10 so far and a word of 5 make
        // 17. Lengths are Unicode scalars, not bytes.
        const std::size_t next = words.empty() ? n : chars + 2 + n;
        // Stops at the first word that does not fit instead of trying shorter ones, so the result
        // is a leading run of the distinct words in dictionary order.
        if (next > kDictionaryWordsMaxChars) break;
        chars = next;
        words.push_back(word);
    }
    return words;
}

// A failed dictionary read costs the job its words, not its existence. This takes the database
// lock itself; both callers have released theirs by then.
std::vector<std::string> cleanup_dictionary_words(state::AppState& state, bool enabled) {
    if (!enabled) return {};
    try {
        auto db = state.db.lock();
        return select_dictionary_words(state::load_dictionary(*db));
    } catch (...) {
        return {};
    }
}

std::optional<CleanupJob> cleanup_job_for_dictation(state::AppState& state) {
    const state::Settings settings = state::load_settings(state);
    // Cleanup that is switched off is treated as the "verbatim" style, so one test below covers
    // off, verbatim and an unknown style.
    const std::string style_id = settings.cleanup_on ? settings.style : std::string("verbatim");
    auto style = resolve_style_locked(state, style_id);
    if (!style || style->id == "verbatim") return std::nullopt;
    if (!settings.cleanup_model) return std::nullopt;

    CleanupJob job;
    job.provider = settings.cleanup_provider;
    // Empty when there is no address: the run reports it.
    job.base_url = provider_address(settings.cleanup_provider, settings.cleanup_url, settings.cleanup_compat_url)
                       .value_or(std::string());
    job.model = *settings.cleanup_model;
    job.style_id = style->id;
    job.prompt = std::move(style->prompt);
    job.example = std::move(style->example);
    job.words = cleanup_dictionary_words(state, settings.cleanup_dictionary);
    job.timeout = settings.cleanup_timeout;
    return job;
}

// Must name the same two exceptions as resolve_provider, or the two would disagree on when a key
// is required.
bool provider_needs_key(std::string_view provider) {
    return provider != kProviderOllamaLocal && provider != kProviderOpenAICompatible;
}

// A key already in the job is kept. A failed read leaves it empty and reports nothing here.
void read_job_key(CleanupJob& job, platform::credentials::KeyStore& keys) {
    if (job.provider == kProviderOllamaLocal || job.api_key) return;
    job.api_key = read_api_key(keys, job.provider);
}

void read_job_key(CleanupJob& job) { read_job_key(job, platform::credentials::system_key_store()); }

// Moving into a local destroys the job's contents when this returns, not when the caller's own
// object goes out of scope.
void drop_cleanup_job(CleanupJob&& job) { CleanupJob gone = std::move(job); }

Result<CleanupJob> command_cleanup_job(state::AppState& state, platform::credentials::KeyStore& keys,
                                       const std::optional<std::string>& instructions) {
    using R = Result<CleanupJob>;
    const state::Settings settings = state::load_settings(state);
    // Checked before the endpoint, so a missing model is reported ahead of a missing address or
    // key.
    if (!settings.cleanup_model) return R::failure(Error("cleanup_no_model"));
    auto endpoint = resolve_provider(settings, keys);
    if (!endpoint) return R::failure(endpoint.error());

    CleanupJob job;
    job.provider = endpoint.value().provider;
    job.base_url = endpoint.value().base_url;
    job.api_key = endpoint.value().api_key;
    job.model = *settings.cleanup_model;
    if (instructions) {
        // Instructions given by the caller replace the saved style completely, and no example goes
        // with them.
        job.style_id = "try";
        job.prompt = *instructions;
    } else {
        std::optional<ResolvedStyle> style;
        {
            auto db = state.db.lock();
            style = resolve_style(*db, settings.style);
            // A command always wants a rewrite, so "verbatim" or an unknown style falls back to
            // "clean". Both lookups run under one lock.
            if (!style || style->id == "verbatim") style = resolve_style(*db, "clean");
        }
        if (style) {
            job.style_id = style->id;
            job.prompt = std::move(style->prompt);
            job.example = std::move(style->example);
        }
    }
    job.words = cleanup_dictionary_words(state, settings.cleanup_dictionary);
    // Raises short timeouts only: a setting of 5 becomes 20, while 60 stays 60. Dictation uses the
    // setting as it is.
    job.timeout = std::max<unsigned>(settings.cleanup_timeout, kCommandMinTimeout);
    return R::success(std::move(job));
}

Result<CleanupJob> command_cleanup_job(state::AppState& state, const std::optional<std::string>& instructions) {
    return command_cleanup_job(state, platform::credentials::system_key_store(), instructions);
}

}  // namespace ov::cleanup
