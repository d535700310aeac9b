#pragma once
// A look at a Whisper model file's header before the speech library reads it. The library trusts
// the header: a file of another kind (a VAD model, say) or impossible sizes abort or crash it
// while building its graphs, so such files are refused here with a reason.

#include <optional>
#include <string>

namespace ov::worker {

// std::nullopt when the file at `path` starts like a whisper.cpp model in ggml form with the
// sizes every Whisper model has (audio context 1500, text context 448, equal audio and text
// widths, 80 or 128 mel bands), otherwise a description of what is wrong. A file that cannot be
// opened passes: the library reports that itself.
std::optional<std::string> check_model_file(const std::string& path);

}  // namespace ov::worker
