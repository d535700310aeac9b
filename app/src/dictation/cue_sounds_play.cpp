// Playing the cues through the platform's sound facility.
#include "dictation/cue_sounds.h"
#include "platform/sounds/sounds.h"

namespace ov::dictation {

void play_start_cue() { platform::sounds::play_wav_async(start_cue_wav()); }
void play_stop_cue() { platform::sounds::play_wav_async(stop_cue_wav()); }

}  // namespace ov::dictation
