#pragma once
// The sound server's current default capture source, as the Linux audio backend needs it.
//
// SDL2 learns the default source once, when its audio subsystem starts, and never again; and a
// stream it opens as "the default" is moved by the sound server to another source when its own
// goes away, so the loss is never seen. The backend therefore opens the default microphone by
// its name, and asks the sound server (PulseAudio, or PipeWire's PulseAudio service) which
// source that is now. A connection of its own subscribes to the server's changes and keeps an
// answer; as PipeWire 0.3.65 does not always tell a connected client that the default changed,
// each question is also asked on a new connection, whose answer counts.

#include <optional>
#include <string>

#include "platform/audio/audio_host.h"

namespace ov::platform::audio::pulse {

// What the sound server says of its default capture source.
struct DefaultSource {
    std::string description;  // the friendly name, as SDL lists the source (may be empty)
    bool monitor = false;     // the monitor of an output (SDL does not list those)
    DeviceConfig config;      // its own rate, channels and sample format
};

// Any thread. The sound server's default source now, as a new connection is told it (the kept
// connection's answer when that one gets none in time). The first call connects and waits a
// short while for the first answer; none when no sound server answers (then the caller falls
// back to what SDL knows), or the server has no default source. Blocks for a round trip to the
// server: not for a loop that runs often.
std::optional<DefaultSource> default_source();

}  // namespace ov::platform::audio::pulse
