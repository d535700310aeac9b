#pragma once
// How many compute threads a transcription uses.

namespace ov::worker {

// Processors this process may run on (its affinity mask), or 0 when that cannot be told.
int available_processors();

// 1 for one processor, min(n / 2, 8) for more, 2 when unknown (n <= 0).
int decode_threads(int processors);

}  // namespace ov::worker
