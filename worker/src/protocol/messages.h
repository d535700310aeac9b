#pragma once
// The messages of the worker protocol and the rules for reading their fields, shared by the
// worker (which reads requests and writes replies) and the application (which writes requests
// and reads replies).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/json_line.h"

namespace ov::protocol {

// The version the ready line reports: the program's own, from the application configuration at
// build time.
extern const std::string_view k_worker_version;

// Error codes of the worker's error replies.
namespace codes {
inline constexpr std::string_view unknown_cmd = "unknown_cmd";
inline constexpr std::string_view bad_request = "bad_request";
inline constexpr std::string_view load_failed = "load_failed";
inline constexpr std::string_view warmup_failed = "warmup_failed";
inline constexpr std::string_view no_model = "no_model";
inline constexpr std::string_view transcribe_failed = "transcribe_failed";
}  // namespace codes

// One compute device of the ready line. `kind` is "cpu", "gpu", "igpu" or "other".
struct DeviceEntry {
    std::string name;
    std::string description;
    std::string kind;
};

// ---- worker side: reading requests -------------------------------------------------------------

// The request's "id" value, copied whatever its type; null when absent or `msg` is no object.
Json request_id(const Json& msg);

// The "cmd" string; std::nullopt when absent, not a string, or `msg` is no object.
std::optional<std::string> request_cmd(const Json& msg);

struct LoadRequest {
    std::optional<std::string> model;  // absent or not a string: std::nullopt
    bool gpu = false;                  // only the JSON value true counts
    std::int32_t gpu_index = 0;        // read only when gpu: low 32 bits of an int64, else 0
};
LoadRequest read_load_request(const Json& msg);

struct TranscribeRequest {
    std::optional<std::string> audio;  // Base64 text; absent or not a string: std::nullopt
    std::string language = "auto";     // absent or not a string: "auto"
    std::string prompt;                // absent, null or not a string: empty
    std::optional<std::string> vad;    // absent, null or not a string: no trimming
};
TranscribeRequest read_transcribe_request(const Json& msg);

// ---- worker side: writing ------------------------------------------------------------------------

// {"build":…,"devices":[{"description","kind","name"}…],"event":"ready","version":"0.1.0"}
Json ready_line(std::string_view build, const std::vector<DeviceEntry>& devices);
// {"event":"result","id":id,"result":result}
Json result_reply(const Json& id, Json result);
// {"code":code,"detail":detail,"event":"error","id":id}
Json error_reply(const Json& id, std::string_view code, std::string_view detail);

// ---- application side ------------------------------------------------------------------------------

// {"cmd":"load","gpu":gpu,"gpuIndex":gpu_index,"id":id,"model":model_path}
Json load_request(std::string_view id, std::string_view model_path, bool gpu, std::int64_t gpu_index);
// {"audio":…,"cmd":"transcribe","id":id,"language":language,"prompt":prompt|null,"vad":vad|null}
Json transcribe_request(std::string_view id, std::string audio_base64, std::string_view language,
                        const std::optional<std::string>& prompt, const std::optional<std::string>& vad);

// True when `msg` is an object whose "event" is the string "ready".
bool is_ready_line(const Json& msg);

// The outcome of one request as the application reads it.
struct Reply {
    bool ok = false;
    Json result;         // ok: the "result" value (null when absent)
    std::string code;    // !ok: "code" when a string, else "failed"
    std::string detail;  // !ok: "detail" when a string, else ""
};

// When `msg` is an object whose "id" is the string `id`, the reply it carries; otherwise
// std::nullopt (the message is to be discarded and the wait goes on).
std::optional<Reply> match_reply(const Json& msg, std::string_view id);

}  // namespace ov::protocol
