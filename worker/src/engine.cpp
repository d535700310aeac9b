// The speech engine on whisper.cpp: the library's log as failure details, the device list, loading
// with warm-up, voice-activity trimming and decoding.

#include "engine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <string_view>
#include <unistd.h>

#include <ggml-backend.h>
#include <whisper.h>

#include "backends.h"
#include "core/audio.h"
#include "core/model_file.h"
#include "core/prompt.h"
#include "core/threads.h"
#include "core/vad_file.h"
#include "core/vad_range.h"
#include "protocol/utf8.h"

namespace ov::worker {
namespace {

// The library reports failures as NULL or negative codes; its log says why. Everything runs on
// the worker's one thread, except ggml's compute threads, which may log too: hence the lock.
std::mutex g_log_mutex;
std::string g_last_error;
std::string g_pending;  // the current error message while continuation pieces arrive
bool g_in_error = false;

void write_stderr(const char* text, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(2, text, n);
        if (w <= 0) return;
        text += w;
        n -= static_cast<std::size_t>(w);
    }
}

void log_callback(ggml_log_level level, const char* text, void*) {
    if (!text) return;
    const std::size_t n = std::strlen(text);
    write_stderr(text, n);
    std::lock_guard lock(g_log_mutex);
    if (level == GGML_LOG_LEVEL_ERROR) {
        g_in_error = true;
        g_pending.assign(text, n);
    } else if (level == GGML_LOG_LEVEL_CONT && g_in_error) {
        g_pending.append(text, n);
    } else {
        g_in_error = false;
        return;
    }
    std::string_view line = g_pending;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (!line.empty()) g_last_error = protocol::utf8_lossy(line);
}

void clear_last_error() {
    std::lock_guard lock(g_log_mutex);
    g_last_error.clear();
    g_pending.clear();
    g_in_error = false;
}

// The last error line the library logged, or `fallback` when it logged none.
std::string last_error_or(std::string_view fallback) {
    std::lock_guard lock(g_log_mutex);
    return g_last_error.empty() ? std::string(fallback) : g_last_error;
}

std::int64_t ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

std::string registry_text(const char* s) { return s ? protocol::utf8_lossy(s) : std::string(); }

std::string kind_of(enum ggml_backend_dev_type type) {
    switch (type) {
        case GGML_BACKEND_DEVICE_TYPE_CPU: return "cpu";
        case GGML_BACKEND_DEVICE_TYPE_GPU: return "gpu";
        case GGML_BACKEND_DEVICE_TYPE_IGPU: return "igpu";
        default: return "other";
    }
}

struct ContextDeleter {
    void operator()(whisper_context* c) const { whisper_free(c); }
};
struct StateDeleter {
    void operator()(whisper_state* s) const { whisper_free_state(s); }
};
struct VadDeleter {
    void operator()(whisper_vad_context* v) const { whisper_vad_free(v); }
};

void vad_warning(std::string_view why) {
    std::string line = "ov-whisper: VAD failed, using the whole clip: ";
    line += why;
    line += '\n';
    write_stderr(line.data(), line.size());
}

}  // namespace

void install_library_log() { whisper_log_set(log_callback, nullptr); }

std::size_t longest_language_text() {
    static const std::size_t longest = [] {
        std::size_t n = 0;
        for (int id = 0; id <= whisper_lang_max_id(); ++id) {
            for (const char* s : {whisper_lang_str(id), whisper_lang_str_full(id)}) {
                if (s) n = std::max(n, std::strlen(s));
            }
        }
        return n;
    }();
    return longest;
}

std::vector<protocol::DeviceEntry> list_devices() {
    std::vector<protocol::DeviceEntry> out;
    const std::size_t n = ggml_backend_dev_count();
    for (std::size_t i = 0; i < n; ++i) {
        ggml_backend_dev_t dev = ggml_backend_dev_get(i);
        if (!dev) continue;
        out.push_back({registry_text(ggml_backend_dev_name(dev)), registry_text(ggml_backend_dev_description(dev)),
                       kind_of(ggml_backend_dev_type(dev))});
    }
    return out;
}

struct Engine::Model {
    // The state is declared after the context so it is released first.
    std::unique_ptr<whisper_context, ContextDeleter> ctx;
    std::unique_ptr<whisper_state, StateDeleter> state;
    bool byte_vocab = false;  // has_byte_tokens
    std::string vad_path;
    std::unique_ptr<whisper_vad_context, VadDeleter> vad;
};

namespace {

// A prompt text with a word longer than this is refused: no vocabulary term comes near it, and
// the library's tokenizer takes seconds on a word of ten thousand letters and overflows the
// stack on one of thirty thousand.
constexpr std::size_t k_max_word_run = 256;

// True when every byte value 1..255 is a token of its own, as in every Whisper vocabulary: then
// each word of a text takes a token at least. (No prompt holds a NUL byte.)
bool has_byte_tokens(whisper_context* ctx) {
    bool seen[256] = {};
    try {
        for (int id = 0, n = whisper_n_vocab(ctx); id < n; ++id) {
            const char* t = whisper_token_to_str(ctx, id);
            if (t && t[0] != '\0' && t[1] == '\0') seen[static_cast<unsigned char>(t[0])] = true;
        }
    } catch (const std::exception&) {
        return false;
    }
    return std::all_of(seen + 1, seen + 256, [](bool b) { return b; });
}

// Decodes `samples` with the model's state. Returns the library's fault description on failure.
std::variant<std::pair<std::string, std::string>, std::string> transcribe_samples(
    whisper_context* ctx, whisper_state* state, const float* samples, std::size_t n_samples,
    const std::string& language, const std::string& prompt, bool byte_vocab) {
    const Tokenizer tokenize = [ctx, byte_vocab](const std::string& text,
                                                 int max_tokens) -> std::optional<std::vector<int>> {
        if (text.find('\0') != std::string::npos) return std::nullopt;     // not representable as C text
        if (longest_word_run(text) > k_max_word_run) return std::nullopt;  // too long for the tokenizer
        if (byte_vocab && min_whisper_words(text) > static_cast<std::size_t>(max_tokens)) return std::nullopt;
        // Every token spans at least one byte, so this buffer always suffices: the library logs an
        // error line for a buffer that is too small, which asking for the count first would
        // provoke on every attempt.
        std::vector<whisper_token> tokens(text.size() + 1);
        const int n = whisper_tokenize(ctx, text.c_str(), tokens.data(), static_cast<int>(tokens.size()));
        if (n < 0 || n > max_tokens) return std::nullopt;
        tokens.resize(static_cast<std::size_t>(n));
        return std::vector<int>(tokens.begin(), tokens.end());
    };
    const std::vector<int> prompt_tokens = fit_prompt(prompt, tokenize);

    whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    p.greedy.best_of = 1;
    p.n_threads = decode_threads(available_processors());
    p.language = language.c_str();
    p.detect_language = false;
    p.no_context = true;
    p.suppress_nst = true;
    p.print_special = false;
    p.print_progress = false;
    p.print_realtime = false;
    p.print_timestamps = false;
    p.vad = false;
    if (!prompt_tokens.empty()) {
        p.prompt_tokens = prompt_tokens.data();
        p.prompt_n_tokens = static_cast<int>(prompt_tokens.size());
    }

    clear_last_error();
    const int rc = whisper_full_with_state(ctx, state, p, samples, static_cast<int>(n_samples));
    if (rc != 0) return last_error_or("whisper_full failed with code " + std::to_string(rc));

    std::string text;
    const int n = whisper_full_n_segments_from_state(state);
    for (int i = 0; i < n; ++i) {
        const char* t = whisper_full_get_segment_text_from_state(state, i);
        if (t) text += protocol::utf8_lossy(t);
    }
    // With a given language, that language: the state keeps the previous clip's language when the
    // library returns early (clips under 100 ms). Detection always sets it afresh or fails.
    const bool detect = language.empty() || language == "auto";
    const int lang_id = detect ? whisper_full_lang_id_from_state(state) : whisper_lang_id(language.c_str());
    std::string lang;
    if (const char* l = lang_id >= 0 ? whisper_lang_str(lang_id) : nullptr) lang = l;
    return std::pair{std::string(protocol::trim_unicode_space(text)), lang};
}

}  // namespace

Engine::Engine(bool gpu_build) : gpu_build_(gpu_build) { load_backends(gpu_build); }
Engine::~Engine() = default;

std::variant<LoadTimes, Failure> Engine::load(const std::string& path, bool gpu, std::int32_t gpu_index) {
    const bool use_gpu = gpu_build_ && gpu;
    whisper_context_params cp = whisper_context_default_params();
    cp.use_gpu = use_gpu;
    cp.flash_attn = use_gpu;
    cp.gpu_device = use_gpu ? gpu_index : 0;
    cp.dtw_token_timestamps = false;

    auto next = std::make_unique<Model>();
    const auto t_load = std::chrono::steady_clock::now();
    clear_last_error();
    // The library dereferences the CPU device without a check: without one nothing can load.
    if (auto fault = cpu_backend_fault()) return Failure{std::string(protocol::codes::load_failed), *fault};
    if (path.find('\0') != std::string::npos) {
        return Failure{std::string(protocol::codes::load_failed), "the model path contains a NUL character"};
    }
    if (auto fault = check_model_file(path)) return Failure{std::string(protocol::codes::load_failed), *fault};
    next->ctx.reset(whisper_init_from_file_with_params_no_state(path.c_str(), cp));
    if (!next->ctx) {
        return Failure{std::string(protocol::codes::load_failed),
                       last_error_or("failed to load the model file " + path)};
    }
    next->state.reset(whisper_init_state(next->ctx.get()));
    if (!next->state) {
        return Failure{std::string(protocol::codes::load_failed), last_error_or("failed to create the decoding state")};
    }
    LoadTimes times;
    times.load_ms = ms_since(t_load);
    next->byte_vocab = has_byte_tokens(next->ctx.get());

    const auto t_warm = std::chrono::steady_clock::now();
    const std::vector<float> tone = warmup_tone(0, k_sample_rate);
    const auto warm =
        transcribe_samples(next->ctx.get(), next->state.get(), tone.data(), tone.size(), "en", "", next->byte_vocab);
    if (const auto* err = std::get_if<std::string>(&warm)) {
        return Failure{std::string(protocol::codes::warmup_failed), *err};
    }
    times.warm_ms = ms_since(t_warm);

    model_ = std::move(next);  // the previous model (and its VAD cache) is released here
    return times;
}

std::variant<Transcript, Failure> Engine::transcribe(const std::vector<float>& samples, const std::string& language,
                                                     const std::string& prompt, const std::optional<std::string>& vad) {
    Model& m = *model_;
    const auto t0 = std::chrono::steady_clock::now();
    const float* begin = samples.data();
    std::size_t count = samples.size();

    const auto no_speech = [&] {
        Transcript t;
        t.speech = false;
        t.ms = ms_since(t0);
        return t;
    };

    if (vad && count > 0) {
        whisper_vad_context* vctx = nullptr;
        if (m.vad && m.vad_path == *vad) {
            vctx = m.vad.get();
        } else if (vad->find('\0') != std::string::npos) {
            vad_warning("the VAD model path contains a NUL character");
        } else if (auto fault = check_vad_file(*vad)) {
            vad_warning(*fault);
        } else {
            whisper_vad_context_params vp = whisper_vad_default_context_params();
            vp.n_threads = 2;
            vp.use_gpu = false;
            vp.gpu_device = 0;
            clear_last_error();
            std::unique_ptr<whisper_vad_context, VadDeleter> fresh(
                whisper_vad_init_from_file_with_params(vad->c_str(), vp));
            if (fresh) {
                m.vad = std::move(fresh);
                m.vad_path = *vad;
                vctx = m.vad.get();
            } else {
                vad_warning(last_error_or("cannot load the VAD model " + *vad));
            }
        }
        if (vctx) {
            whisper_vad_params dp = whisper_vad_default_params();
            dp.threshold = 0.5f;
            dp.min_speech_duration_ms = 250;
            dp.min_silence_duration_ms = 100;
            dp.max_speech_duration_s = std::numeric_limits<float>::max();
            dp.speech_pad_ms = 30;
            dp.samples_overlap = 0.1f;
            clear_last_error();
            whisper_vad_segments* segs = whisper_vad_segments_from_samples(vctx, dp, begin, static_cast<int>(count));
            if (!segs) {
                vad_warning(last_error_or("speech detection failed"));
            } else {
                std::vector<VadSegment> list;
                const int n = whisper_vad_segments_n_segments(segs);
                for (int i = 0; i < n; ++i) {
                    list.push_back(
                        {whisper_vad_segments_get_segment_t0(segs, i), whisper_vad_segments_get_segment_t1(segs, i)});
                }
                whisper_vad_free_segments(segs);
                const auto range = speech_range(list, count);
                if (!range) return no_speech();
                begin += range->begin;
                count = range->end - range->begin;
            }
        }
    }

    // The library re-decodes the previous clip's spectrogram when handed no samples, so an empty
    // clip is answered here: it holds no speech.
    if (count == 0) return no_speech();

    auto out = transcribe_samples(m.ctx.get(), m.state.get(), begin, count, language, prompt, m.byte_vocab);
    if (auto* err = std::get_if<std::string>(&out)) {
        return Failure{std::string(protocol::codes::transcribe_failed), std::move(*err)};
    }
    auto& [text, lang] = std::get<0>(out);
    Transcript t;
    t.text = std::move(text);
    t.language = std::move(lang);
    t.ms = ms_since(t0);
    return t;
}

}  // namespace ov::worker
