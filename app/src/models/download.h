// Fetching a speech model (and the shared VAD model when it is missing) from the model hub into
// the models folder: resumable from a ".part" file, checked against the catalogue's size and
// SHA-256 before it takes its final name, with throttled progress events and cancellation.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "models/catalogue.h"

namespace ov::state {
struct AppState;
}  // namespace ov::state

namespace ov::models {

// "Orvanta/<version>", the version from the application configuration.
std::string user_agent();

inline constexpr std::chrono::nanoseconds kProgressInterval{120'000'000};

struct DownloadOptions {
    const Catalogue* cat = &catalogue();
    std::chrono::milliseconds connect_timeout{20000};
    std::chrono::milliseconds read_timeout{30000};  // longest wait for more data
};

// The whole download of model `id`. Returns an empty string on success, else the error text
// ("bad_model", "download_busy", "download_network: …", "download_disk: …", "download_canceled",
// "download_bad_file: …", "failed: …").
std::string download_model_file(const std::shared_ptr<state::AppState>& state, std::string_view id,
                                const DownloadOptions& options = {});

// Reason phrase of an HTTP status code, or "<unknown status code>".
std::string_view http_reason_phrase(long status);

// Sets the cancel flag of the running download of `id`; false when none runs.
bool cancel_download(state::AppState& state, std::string_view id);

// Cancels the running download of `id` and waits (up to `limit`) until it has ended. True when no
// download of `id` runs any more.
bool cancel_download_and_wait(state::AppState& state, std::string_view id,
                              std::chrono::milliseconds limit = std::chrono::milliseconds(30000));

}  // namespace ov::models
