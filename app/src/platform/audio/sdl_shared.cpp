/*
 * Loads SDL on first use, starts its audio and event subsystems once, and hands out its functions
 * and error text. Callers take the device mutex, call ensure_audio_started, and use the functions
 * only after it has returned true. A failed load is kept for the life of the process, while a
 * failed start is tried again on the next call.
 */
#include "platform/audio/sdl_shared.h"

namespace ov::platform::audio::sdl {

namespace {

const Result<SdlApi>& loaded() {
    static const Result<SdlApi> api = load_late_library<SdlApi>(
        "libSDL2-2.0.so.0", [](LateSymbols& s, SdlApi& a) { OV_SDL_FUNCTIONS(OV_LATE_RESOLVE) });
    return api;
}

bool g_started = false;  // under the device lock

}  // namespace

std::mutex& device_mutex() {
    static std::mutex m;
    return m;
}

bool ensure_audio_started() {
    if (g_started) return true;
    const auto& sdl = loaded();
    if (!sdl) return false;
    // The program handles its own signals; SDL must not turn them into events.
    sdl->SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Hints go in before SDL_InitSubSystem, because SDL reads them as it starts.
    sdl->SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Orvanta");
    if (sdl->SDL_InitSubSystem(SDL_INIT_AUDIO | SDL_INIT_EVENTS) != 0) return false;
    g_started = true;
    return true;
}

const SdlApi& api() { return *loaded(); }

std::string last_error() {
    const auto& sdl = loaded();
    if (!sdl) return sdl.error().detail;
    const char* text = sdl->SDL_GetError();
    return text ? text : "";
}

}  // namespace ov::platform::audio::sdl
