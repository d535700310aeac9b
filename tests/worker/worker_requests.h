#pragma once
// Request lines and reply patterns for the worker tests (see line_matches for "$int" and "$str").

#include <string>

namespace ov::worker_test {

inline std::string q(const std::string& s) { return "\"" + s + "\""; }  // paths here need no escaping

inline std::string load(const std::string& id, const std::string& model, const std::string& extra = "") {
    return R"({"cmd":"load","id":)" + q(id) + R"(,"model":)" + q(model) + extra + "}\n";
}
inline std::string transcribe(const std::string& id, const std::string& audio, const std::string& extra = "") {
    return R"({"cmd":"transcribe","id":)" + q(id) + R"(,"audio":)" + q(audio) + extra + "}\n";
}
inline std::string loaded(const std::string& id) {
    return R"({"event":"result","id":)" + q(id) + R"(,"result":{"loadMs":"$int","warmMs":"$int"}})";
}
inline std::string text(const std::string& id, const std::string& language) {
    return R"({"event":"result","id":)" + q(id) + R"(,"result":{"language":)" + q(language) +
           R"(,"ms":"$int","speech":true,"text":"$str"}})";
}
inline std::string no_speech(const std::string& id) {
    return R"({"event":"result","id":)" + q(id) + R"(,"result":{"language":"","ms":"$int","speech":false,"text":""}})";
}
// `id` is JSON text here, so null and numbers can be expected too.
inline std::string error(const std::string& id, const std::string& code, const std::string& detail) {
    return R"({"code":)" + q(code) + R"(,"detail":)" + q(detail) + R"(,"event":"error","id":)" + id + "}";
}

}  // namespace ov::worker_test
