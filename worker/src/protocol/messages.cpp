/*
 * Builds the JSON objects of the worker protocol and reads their fields back, for the requesting
 * side as well as the worker. The request readers do not report faults: a missing or wrongly typed
 * field turns into null, an empty optional or a default, and judging it is left to the caller.
 * Replies carry the id of their request, and match_reply uses it to pair the two. No state is kept
 * between calls.
 */
#include "protocol/messages.h"

#include <limits>

#ifndef OV_APP_VERSION
#error "OV_APP_VERSION (the version of app/config/app.json) must be defined by the build"
#endif

namespace ov::protocol {

const std::string_view k_worker_version = OV_APP_VERSION;

// Copies the id whatever its JSON type, so a reply can echo it unchanged; a missing id and an
// explicit null look the same.
Json request_id(const Json& msg) {
    if (!msg.is_object()) return nullptr;
    const auto it = msg.find("id");
    return it == msg.end() ? Json(nullptr) : *it;
}

std::optional<std::string> request_cmd(const Json& msg) {
    if (!msg.is_object()) return std::nullopt;
    const auto it = msg.find("cmd");
    if (it == msg.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

namespace {

// A JSON null is not a string and so reads as absent, which is how the nulls written by
// transcribe_request come back as empty optionals.
std::optional<std::string> string_field(const Json& msg, const char* key) {
    const auto it = msg.find(key);
    if (it == msg.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// An integer that fits int64, cut to its low 32 bits; anything else 0.
std::int32_t low32_of_int64(const Json& v) {
    std::int64_t n = 0;
    // The unsigned case has to come first, because nlohmann's is_number_integer() is true for
    // unsigned values too.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return 0;
        n = static_cast<std::int64_t>(u);
    } else if (v.is_number_integer()) {
        n = v.get<std::int64_t>();
    } else {
        // Floating-point numbers end here as well, even whole ones such as 1.0.
        return 0;
    }
    // Wraps instead of clamping: 4294967297 becomes 1 and 4294967295 becomes -1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(n) & 0xFFFFFFFFu));
}

}  // namespace

LoadRequest read_load_request(const Json& msg) {
    LoadRequest r;
    if (!msg.is_object()) return r;
    r.model = string_field(msg, "model");
    const auto gpu = msg.find("gpu");
    r.gpu = gpu != msg.end() && gpu->is_boolean() && gpu->get<bool>();
    // Without a literal `true` for "gpu", the index is not even read and keeps its default.
    if (r.gpu) {
        const auto idx = msg.find("gpuIndex");
        if (idx != msg.end()) r.gpu_index = low32_of_int64(*idx);
    }
    return r;
}

TranscribeRequest read_transcribe_request(const Json& msg) {
    TranscribeRequest r;
    if (!msg.is_object()) return r;
    r.audio = string_field(msg, "audio");
    // Language and prompt fall back to the struct's defaults, while audio and vad stay optional so
    // that the caller can tell when they are absent.
    if (auto lang = string_field(msg, "language")) r.language = std::move(*lang);
    if (auto prompt = string_field(msg, "prompt")) r.prompt = std::move(*prompt);
    r.vad = string_field(msg, "vad");
    return r;
}

Json ready_line(std::string_view build, const std::vector<DeviceEntry>& devices) {
    // Starting from an explicit array makes an empty device list go out as [] and not as null.
    Json list = Json::array();
    for (const auto& d : devices) {
        list.push_back(Json{{"description", d.description}, {"kind", d.kind}, {"name", d.name}});
    }
    return Json{{"build", build}, {"devices", std::move(list)}, {"event", "ready"}, {"version", k_worker_version}};
}

Json result_reply(const Json& id, Json result) {
    return Json{{"event", "result"}, {"id", id}, {"result", std::move(result)}};
}

Json error_reply(const Json& id, std::string_view code, std::string_view detail) {
    return Json{{"code", code}, {"detail", detail}, {"event", "error"}, {"id", id}};
}

Json load_request(std::string_view id, std::string_view model_path, bool gpu, std::int64_t gpu_index) {
    return Json{{"cmd", "load"}, {"gpu", gpu}, {"gpuIndex", gpu_index}, {"id", id}, {"model", model_path}};
}

Json transcribe_request(std::string_view id, std::string audio_base64, std::string_view language,
                        const std::optional<std::string>& prompt, const std::optional<std::string>& vad) {
    Json msg = Json::object();
    msg["audio"] = std::move(audio_base64);
    msg["cmd"] = "transcribe";
    msg["id"] = id;
    msg["language"] = language;
    msg["prompt"] = prompt ? Json(*prompt) : Json(nullptr);
    msg["vad"] = vad ? Json(*vad) : Json(nullptr);
    return msg;
}

bool is_ready_line(const Json& msg) {
    if (!msg.is_object()) return false;
    const auto it = msg.find("event");
    return it != msg.end() && it->is_string() && it->get_ref<const std::string&>() == "ready";
}

// An empty result means the message does not answer `id`; that includes an error reply whose id is
// null. Once the id matches, any event other than "result", or none, counts as a failure.
std::optional<Reply> match_reply(const Json& msg, std::string_view id) {
    if (!msg.is_object()) return std::nullopt;
    const auto it = msg.find("id");
    if (it == msg.end() || !it->is_string() || it->get_ref<const std::string&>() != id) return std::nullopt;
    Reply r;
    const auto ev = msg.find("event");
    if (ev != msg.end() && ev->is_string() && ev->get_ref<const std::string&>() == "result") {
        r.ok = true;
        const auto res = msg.find("result");
        // A success without a "result" field is still a success, with null as its value.
        r.result = res == msg.end() ? Json(nullptr) : *res;
        return r;
    }
    r.code = string_field(msg, "code").value_or("failed");
    r.detail = string_field(msg, "detail").value_or("");
    return r;
}

}  // namespace ov::protocol
