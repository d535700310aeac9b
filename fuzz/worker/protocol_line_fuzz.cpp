// The worker protocol library on raw input: the line reader against a plain split, UTF-8 checks,
// JSON parsing and the compact writer, the request field rules, Base64 and reply matching.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "fuzz_check.h"
#include "protocol/base64.h"
#include "protocol/json_line.h"
#include "protocol/line_reader.h"
#include "protocol/messages.h"
#include "protocol/utf8.h"

namespace {

using ov::protocol::Json;
namespace p = ov::protocol;

// The lines of `text` as the protocol defines them: split at line feeds, a last piece without one
// still a line, each without its line feed and one carriage return.
std::vector<std::string> plain_lines(std::string_view text) {
    // The simple model that the reader is compared with: "a\r\nb" gives "a" and "b", "a\n" gives
    // only "a", and "\n\n" gives two empty lines.
    std::vector<std::string> out;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string line(text.substr(0, nl));
        p::strip_line_ending(line);
        out.push_back(std::move(line));
        // The npos case needs its own branch: npos + 1 wraps to 0, so nothing would be removed and
        // the loop would not end.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    }
    return out;
}

// The lines the reader gives for `text` fed through a file.
std::vector<std::string> reader_lines(std::string_view text) {
    std::vector<std::string> out;
    // The reader takes a file descriptor, so the text goes into an anonymous file in memory.
    const int fd = ::memfd_create("protocol-line-fuzz", MFD_CLOEXEC);
    OV_FUZZ_CHECK(fd >= 0, "memfd_create");
    // One write may take only part of the text, so the loop goes on from the count already
    // written. Empty text writes nothing.
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
        OV_FUZZ_CHECK(w > 0, "write to memfd");
        done += static_cast<std::size_t>(w);
    }
    ::lseek(fd, 0, SEEK_SET);
    // Writing left the file offset at the end, hence the seek back to 0 before the reader gets the
    // descriptor.
    p::LineReader reader(fd);
    std::string line;
    while (reader.next(line) == p::LineReader::Status::line) out.push_back(line);
    ::close(fd);
    return out;
}

void check_text_helpers(std::string_view line) {
    const std::string lossy = p::utf8_lossy(line);
    OV_FUZZ_CHECK(p::is_valid_utf8(lossy), "lossy conversion gives UTF-8");
    if (p::is_valid_utf8(line)) OV_FUZZ_CHECK(lossy == line, "valid UTF-8 passes unchanged");
    // The trimmed view points into the converted copy, so that copy has to outlive it.
    const std::string_view trimmed = p::trim_unicode_space(lossy);
    OV_FUZZ_CHECK(p::is_valid_utf8(trimmed), "trimming keeps UTF-8");

    std::vector<std::uint8_t> bytes;
    // A false result means the text decoded. Encoding the bytes again must give the same text, so
    // a second spelling may not be accepted: "QQ==" and "QR==" differ only in unused bits, and
    // only the first is what an encoder writes.
    if (!p::base64_decode(line, bytes))
        OV_FUZZ_CHECK(p::base64_encode(bytes) == line, "one Base64 text per byte string");
}

void check_message(const Json& msg) {
    const std::string wire = p::to_wire(msg);
    OV_FUZZ_CHECK(wire.find('\n') == std::string::npos, "a wire line holds no line feed");
    const auto again = p::parse_json_line(wire);
    OV_FUZZ_CHECK(again.has_value(), "the writer's output parses");
    // Wire text is compared with wire text, since the input line may have had other spacing or
    // escapes than the writer uses.
    OV_FUZZ_CHECK(p::to_wire(*again) == wire, "writing is stable");

    const Json id = p::request_id(msg);
    const auto cmd = p::request_cmd(msg);
    const p::LoadRequest load = p::read_load_request(msg);
    // Holds even when the message carries a gpuIndex: without a GPU load the field must stay 0.
    if (!load.gpu) OV_FUZZ_CHECK(load.gpu_index == 0, "gpuIndex is read only for a GPU load");
    const p::TranscribeRequest tr = p::read_transcribe_request(msg);
    if (tr.audio) {
        std::vector<std::uint8_t> bytes;
        if (!p::base64_decode(*tr.audio, bytes))
            OV_FUZZ_CHECK(p::base64_encode(bytes) == *tr.audio, "audio round trip");
    }
    const Json reply = p::error_reply(id, p::codes::unknown_cmd, cmd.value_or(""));
    OV_FUZZ_CHECK(p::parse_json_line(p::to_wire(reply)).has_value(), "an error reply parses");
    // Only an object can hold an id; one without it must be answered with null.
    if (msg.is_object()) OV_FUZZ_CHECK(reply["id"] == msg.value("id", Json(nullptr)), "the id is echoed");
    if (const auto r = p::match_reply(msg, "1")) {
        // A matched message without an event compares null with "result", so it must count as
        // failed.
        OV_FUZZ_CHECK(r->ok == (msg.value("event", Json()) == "result"), "a reply succeeds exactly for a result");
    }
    (void)p::is_ready_line(msg);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The split is checked on the whole input first, then each line is tested by itself: the text
    // helpers take every line, the message checks only those that parse as JSON.
    const std::vector<std::string> lines = reader_lines(text);
    OV_FUZZ_CHECK(lines == plain_lines(text), "the reader splits lines as the protocol defines them");
    for (const std::string& line : lines) {
        check_text_helpers(line);
        if (const auto msg = p::parse_json_line(line)) check_message(*msg);
    }
    return 0;
}
