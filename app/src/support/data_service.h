#pragma once
// The maker's data service: consent answers, usage events and support messages are posted to it
// as finished JSON bodies. Only the status of a reply is used; its body is discarded, and not read
// past 64 KiB.

#include <chrono>
#include <string>
#include <string_view>

namespace ov::support {

// What a post means for the caller: forget the body, keep it for later, or drop it.
enum class PostOutcome { accepted, temporary, refused };

struct DataServiceEndpoint {
    std::string origin;   // "https://host[:port]", no path
    std::string ca_file;  // empty: the system's authorities
    std::chrono::milliseconds limit{20000};
};

// The endpoint in use: the application configuration's origin, or what a test set.
DataServiceEndpoint data_service_endpoint();
// Tests point the program at a local server with its own authority.
void set_data_service_endpoint_for_tests(DataServiceEndpoint endpoint);

// Maps a reply's status: 2xx accepted, 429 temporary, other 4xx refused, anything else temporary.
PostOutcome classify_status(long status);

// POSTs `body` (a complete JSON text) to origin + path ("/v1/consent", "/v1/events",
// "/v1/messages"), with content-type application/json and the user agent "Orvanta/<version>",
// within the 20-second limit; no transport failure is an error, only temporary. Blocks the
// calling thread; never call it holding the database lock. Any thread.
PostOutcome post_json(std::string_view path, std::string_view body);

}  // namespace ov::support
