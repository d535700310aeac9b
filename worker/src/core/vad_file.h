#pragma once
// A look at a voice-activity model file before the speech library reads it. The library trusts
// the file's header (a whisper model given as VAD model crashes it), and its detection graph is
// built for the Silero layer shapes only, so anything else is refused here.

#include <optional>
#include <string>

namespace ov::worker {

// std::nullopt when the file at `path` has the header of a Silero VAD model in ggml form,
// otherwise a description of what is wrong.
std::optional<std::string> check_vad_file(const std::string& path);

}  // namespace ov::worker
