// The worker protocol library: framing, Base64, UTF-8, the compact writer and the field rules.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "protocol/base64.h"
#include "protocol/json_line.h"
#include "protocol/line_reader.h"
#include "protocol/messages.h"
#include "protocol/utf8.h"

using namespace ov::protocol;

namespace {

// The conversion from char to an unsigned byte keeps the bit pattern, so "\xff" becomes 255 even
// where char is signed.
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, EncodesAndDecodesCanonicalText) {
    const struct {
        // The length is spelled out for the last case because a string_view built from a plain
        // literal would stop at its leading zero byte and be empty.
        std::string_view raw, text;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"\xff\xfe\xfd", "//79"},
        {std::string_view("\x00\x80", 2), "AIA="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64_encode(c.raw), c.text);
        // The vector starts with three stale bytes, so the decoder has to replace its contents:
        // appending would give {1, 2, 3, 'f'} for "Zg==", and the empty case must leave an empty
        // vector.
        std::vector<std::uint8_t> out{1, 2, 3};
        // The decoder returns a fault text on failure, and nullopt means success.
        EXPECT_EQ(base64_decode(c.text, out), std::nullopt) << c.text;
        EXPECT_EQ(out, bytes_of(c.raw)) << c.text;
    }
}

TEST(Base64, RejectsEverythingButCanonicalPaddedText) {
    // Canonical means that one byte string has exactly one accepted text. "f" is 01100110, which
    // splits into 011001 (Z) and 10 plus four zero bits (g). "Zh==" ends in 100001 instead, so one
    // of the four bits that belong to no byte is set. In "Zm9=" the last two bits of 9 (111101)
    // are the unused ones, and they are 01.
    const std::string_view bad[] = {
        "Zg",      // no padding
        "Zg=",     // short padding
        "Zg===",   // too much padding
        "Zh==",    // unused bits set: only "Zg==" is canonical for "f"
        "Zm9=",    // same with one pad character
        "Zm 9v",   // white space
        "Zm9v\n",  // line break
        "Zm-v",    // URL-safe alphabet
        "Z=9v",    // padding inside
        "====",
        "Zm9vYg==Zg==",  // padding before more data
    };
    for (auto text : bad) {
        std::vector<std::uint8_t> out;
        const auto fault = base64_decode(text, out);
        // ASSERT stops the test here, since the next line dereferences the optional and must not
        // run on an empty one.
        ASSERT_TRUE(fault.has_value()) << text;
        EXPECT_FALSE(fault->empty()) << text;
    }
}

TEST(Base64, RoundTripsEveryByteValue) {
    std::vector<std::uint8_t> all;
    // The vector keeps growing across rounds: 257, 514 and 771 bytes, which leave remainders 2, 1
    // and 0 modulo 3. The encoded text therefore ends in one, two and no pad characters.
    for (int round = 0; round < 3; ++round) {
        for (int b = 0; b < 256; ++b) all.push_back(static_cast<std::uint8_t>(b));
        all.push_back(static_cast<std::uint8_t>(round));  // vary the length modulo 3
        std::vector<std::uint8_t> back;
        ASSERT_EQ(base64_decode(base64_encode(all), back), std::nullopt);
        EXPECT_EQ(back, all);
    }
}

TEST(Utf8, ValidatesWellFormedSequencesOnly) {
    // The invalid cases sit at the edges of the format. C0 AF would decode to 2F, the slash, which
    // already has a one-byte form; ED A0 80 would be U+D800; F4 90 80 80 would be U+110000, one
    // past the highest code point.
    const struct {
        std::string_view text;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain", true},
        {"\xC3\xA9", true},
        {"\xE2\x82\xAC", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
        {"\xC0\xAF", false},          // overlong
        {"\xE0\x80\xAF", false},      // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xC3", false},              // cut off
        {"\x80", false},              // lone continuation
        {"\xFF", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << testing::PrintToString(c.text);
}

// A maximal subpart is the longest run that could still begin a valid sequence. E2 82 is such a
// run and gives one replacement. F4 must be followed by 80 to 8F, so in F4 90 80 80 the F4 stands
// alone and each of the three bytes after it is a stray continuation: four replacements.
TEST(Utf8, LossyReplacesEachMaximalSubpart) {
    const std::string r = "\xEF\xBF\xBD";
    // Some literals are split in two because a hex escape takes in every hex digit that follows
    // it: "\xFFb" would be read as the single escape FFB.
    const struct {
        std::string_view in;
        std::string out;
    } cases[] = {
        {"ok \xC3\xA9", "ok \xC3\xA9"},
        {"a\xFF"
         "b",
         "a" + r + "b"},
        {"\xE2\x82", r},  // cut-off sequence: one replacement
        {"\xE2\x82"
         "A",
         r + "A"},  // the breaking byte starts over
        {"\xF0\x9F\x98", r},
        {"\xC0\xAF", r + r},          // C0 is never a lead byte
        {"\xED\xA0\x80", r + r + r},  // surrogate: ED then two lone continuations
        {"\x80\x80", r + r},
        {"\xF4\x90\x80\x80", r + r + r + r},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_lossy(c.in), c.out) << testing::PrintToString(c.in);
        // Whatever the input, the result has to pass the strict check above, because the writer
        // relies on it for text from outside.
        EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.in)));
    }
}

TEST(Utf8, TrimsUnicodeWhiteSpaceAtBothEnds) {
    // Trimming goes by whole code points, not bytes: the leading spaces here are two and three
    // bytes long, and text made only of white space leaves an empty result.
    const struct {
        std::string_view in, out;
    } cases[] = {
        {"  hello world \n", "hello world"},
        {"\xC2\xA0\xE3\x80\x80text\xE2\x80\xAF\xE2\x80\xA8", "text"},  // NBSP, ideographic space, NNBSP, LS
        {"\t\r\n", ""},
        {"\xC3\xA9", "\xC3\xA9"},  // é is not space
        {"\xE2\x80\x8B"
         "x",
         "\xE2\x80\x8B"
         "x"},  // zero-width space is not White_Space
    };
    for (const auto& c : cases) EXPECT_EQ(trim_unicode_space(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(JsonLine, WritesCompactSortedEscapedUtf8) {
    // A raw literal hands the JSON escapes to the parser untouched. On output the quotation mark,
    // the backslash and the control characters are escaped again, while "/" and "é" stay as they
    // are.
    Json v = Json::parse(R"({"gpuIndex":1,"gpu":true,"b":[1,-2,3.5],"a":"q\"\\\n\u0001é/"})");
    EXPECT_EQ(to_wire(v), R"({"a":"q\"\\\n\u0001é/","b":[1,-2,3.5],"gpu":true,"gpuIndex":1})");
    // The line form adds the line feed that ends a message, so a reader at the other end of a pipe
    // can split on it.
    EXPECT_EQ(to_wire_line(Json{{"loadMs", 3}, {"warmMs", 4}}), "{\"loadMs\":3,\"warmMs\":4}\n");
    // Keys sort by bytes, so upper case comes before lower case and "é" after "z".
    EXPECT_EQ(to_wire(Json{{"z", 1}, {"Z", 2}, {"\xC3\xA9", 3}}), "{\"Z\":2,\"z\":1,\"\xC3\xA9\":3}");
    // Text from outside that is not UTF-8 never makes the writer throw.
    EXPECT_EQ(to_wire(Json("a\xFF")), "\"a\xEF\xBF\xBD\"");
}

TEST(JsonLine, ParsesAnyJsonAndRejectsTheRest) {
    // Parsing checks only that the line holds one JSON value, of whatever kind. Arrays and null
    // get through here and are dealt with by the request readers, which treat a value that is not
    // an object as having no fields.
    EXPECT_TRUE(parse_json_line(R"( { "b" : 1 , "a" : [ ] } )").has_value());
    EXPECT_TRUE(parse_json_line("[1,2]").has_value());
    EXPECT_TRUE(parse_json_line("null").has_value());
    for (std::string_view bad : {"", "hello", "{", "{\"a\":1} x", "{'a':1}"}) {
        EXPECT_FALSE(parse_json_line(bad).has_value()) << bad;
    }
}

TEST(JsonLine, RefusesNestingTooDeepToCopyOrWrite) {
    const auto nested = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
    // The limit is 512 levels for a whole parsed line. Echoing such a value as an id wraps it in
    // one more object, so the writer has to manage 513 levels although the parser refuses them.
    const auto deepest = parse_json_line(nested(512));
    ASSERT_TRUE(deepest.has_value());
    EXPECT_EQ(to_wire(Json{{"id", *deepest}}), "{\"id\":" + nested(512) + "}");
    EXPECT_FALSE(parse_json_line(nested(513)).has_value());
    EXPECT_FALSE(parse_json_line("{\"cmd\":\"x\",\"id\":" + nested(300'000) + "}").has_value());
    // Brackets inside strings, escaped quotation marks included, are text.
    const std::string text = "[\"" + std::string(600, '[') + "\\\"" + std::string(600, '{') + "\"]";
    // Either run of 600 brackets would exceed the limit if it were counted. The escaped quotation
    // mark between them catches a scan that takes it for the end of the string and starts counting
    // the second run.
    ASSERT_TRUE(parse_json_line(text).has_value()) << text.substr(0, 20);
}

// Feeds `input` through a pipe from another thread and collects what the reader returns.
std::vector<std::string> read_all(const std::string& input, LineReader::Status* last = nullptr) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // Writing needs its own thread: a pipe holds a limited amount, so a write of several megabytes
    // blocks until somebody reads. Closing the write end afterwards is what lets the reader see
    // the end of input.
    std::thread writer([&] {
        std::size_t off = 0;
        while (off < input.size()) {
            // A write may take fewer bytes than offered, so the offset advances by the returned
            // count and the next round continues from there.
            const ssize_t w = ::write(fds[1], input.data() + off, std::min<std::size_t>(input.size() - off, 70000));
            if (w <= 0) break;
            off += static_cast<std::size_t>(w);
        }
        ::close(fds[1]);
    });
    LineReader reader(fds[0]);
    std::vector<std::string> lines;
    std::string line;
    LineReader::Status st;
    while ((st = reader.next(line)) == LineReader::Status::line) lines.push_back(line);
    // The join must come after the reading loop. Before it, a writer blocked on a full pipe would
    // wait for a reader that has not started.
    writer.join();
    ::close(fds[0]);
    // This is the status that ended the loop, which tells a normal end of input from a read error.
    if (last) *last = st;
    return lines;
}

TEST(LineReader, SplitsAtLineFeedsAndStripsOneCarriageReturn) {
    // A line feed ends a line rather than separating two, so "a\nb\n" gives two lines and empty
    // input none. A lone "\r" is still one line, empty once its carriage return is removed at the
    // end of input.
    const struct {
        std::string in;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},           {"a\nb\n", {"a", "b"}}, {"a\r\nb", {"a", "b"}},  // last line without a line feed
        {"\n\n", {"", ""}}, {"a\r\r\n", {"a\r"}},                            // only one carriage return goes
        {"\r", {""}},       {"x\ry\n", {"x\ry"}},
    };
    for (const auto& c : cases) {
        LineReader::Status last;
        EXPECT_EQ(read_all(c.in, &last), c.lines) << testing::PrintToString(c.in);
        EXPECT_EQ(last, LineReader::Status::end);
    }
}

TEST(LineReader, ReadsLinesOfSeveralMegabytes) {
    // Lines this long arrive over many reads. The short "s" in front is written together with the
    // start of the next line, so bytes read past a line feed must be kept for the following call.
    const std::string big(5'000'000, 'Q');
    const auto lines = read_all("s\n" + big + "\n" + big + "Z");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "s");
    EXPECT_EQ(lines[1], big);
    EXPECT_EQ(lines[2], big + "Z");
}

TEST(LineReader, ReportsAReadError) {
    // Descriptor -1 is invalid, so the read fails at once; the failure must not look like the end
    // of input.
    LineReader reader(-1);
    std::string line;
    EXPECT_EQ(reader.next(line), LineReader::Status::error);
}

TEST(Requests, IdAndCmdFollowTheFieldRules) {
    // The id is handed back as the JSON value it was, number or object, so a reply can echo it
    // unchanged. A missing id reads as null, and so does one inside an array.
    EXPECT_EQ(request_id(Json::parse(R"({"id":7})")), Json(7));
    EXPECT_EQ(request_id(Json::parse(R"({"id":{"a":[1]}})")), Json::parse(R"({"a":[1]})"));
    EXPECT_TRUE(request_id(Json::parse(R"({"cmd":"x"})")).is_null());
    EXPECT_TRUE(request_id(Json::parse(R"([{"id":"1"}])")).is_null());
    // The command keeps its case, leaving it to the caller to refuse "Load". One that is not a
    // string counts as missing.
    EXPECT_EQ(request_cmd(Json::parse(R"({"cmd":"Load"})")), "Load");
    EXPECT_EQ(request_cmd(Json::parse(R"({"cmd":5})")), std::nullopt);
    EXPECT_EQ(request_cmd(Json::parse("\"load\"")), std::nullopt);
}

TEST(Requests, LoadReadsGpuAndGpuIndex) {
    // Fields are read independently, so "gpu" holds even without a model. An integer index is cut
    // to its low 32 bits as a signed number: 4294967297 is 2^32 + 1 and gives 1, while 4294967295
    // has all 32 bits set and gives -1. Other forms fall back to 0 without failing the request.
    const struct {
        const char* json;
        bool has_model;
        bool gpu;
        std::int32_t index;
    } cases[] = {
        {R"({"model":"/m"})", true, false, 0},
        {R"({"model":5})", false, false, 0},
        {R"({"gpu":true})", false, true, 0},
        {R"({"model":"/m","gpu":"true","gpuIndex":3})", true, false, 0},  // only JSON true counts
        {R"({"model":"/m","gpu":1,"gpuIndex":3})", true, false, 0},
        {R"({"model":"/m","gpu":false,"gpuIndex":3})", true, false, 0},  // index read only with gpu
        {R"({"model":"/m","gpu":true,"gpuIndex":2})", true, true, 2},
        {R"({"model":"/m","gpu":true,"gpuIndex":1.0})", true, true, 0},         // fraction form
        {R"({"model":"/m","gpu":true,"gpuIndex":4294967297})", true, true, 1},  // low 32 bits
        {R"({"model":"/m","gpu":true,"gpuIndex":4294967295})", true, true, -1},
        {R"({"model":"/m","gpu":true,"gpuIndex":-2})", true, true, -2},
        {R"({"model":"/m","gpu":true,"gpuIndex":9223372036854775807})", true, true, -1},
        {R"({"model":"/m","gpu":true,"gpuIndex":9223372036854775808})", true, true, 0},  // above int64
        {R"({"model":"/m","gpu":true,"gpuIndex":1e30})", true, true, 0},
        {R"({"model":"/m","gpu":true,"gpuIndex":"1"})", true, true, 0},
    };
    for (const auto& c : cases) {
        const LoadRequest r = read_load_request(Json::parse(c.json));
        EXPECT_EQ(r.model.has_value(), c.has_model) << c.json;
        EXPECT_EQ(r.gpu, c.gpu) << c.json;
        EXPECT_EQ(r.gpu_index, c.index) << c.json;
    }
}

TEST(Requests, TranscribeDefaults) {
    // A field of the wrong type is treated like a missing one. Audio and VAD path then stay empty
    // optionals, while language and prompt get default strings.
    const TranscribeRequest none =
        read_transcribe_request(Json::parse(R"({"audio":5,"language":1,"prompt":null,"vad":null})"));
    EXPECT_FALSE(none.audio);
    EXPECT_EQ(none.language, "auto");
    EXPECT_EQ(none.prompt, "");
    EXPECT_FALSE(none.vad);
    const TranscribeRequest all = read_transcribe_request(
        Json::parse(R"({"audio":"AAAA","language":"de","prompt":"Orvanta, Zed","vad":"/v.bin"})"));
    // The audio is still Base64 text at this stage; reading the request does not decode it.
    EXPECT_EQ(all.audio, "AAAA");
    EXPECT_EQ(all.language, "de");
    EXPECT_EQ(all.prompt, "Orvanta, Zed");
    EXPECT_EQ(all.vad, "/v.bin");
}

TEST(Messages, WireFormsOfEveryMessage) {
    // The expected text is pieced together because a raw literal cannot express the replacement
    // bytes by escapes. The version comes from the constant, so changing it does not break the
    // comparison.
    EXPECT_EQ(to_wire(ready_line("cpu", {{"CPU", "Xeon\xFF", "cpu"}})),
              R"({"build":"cpu","devices":[{"description":"Xeon)"
              "\xEF\xBF\xBD"
              R"(","kind":"cpu","name":"CPU"}],"event":"ready","version":")" +
                  std::string(ov::protocol::k_worker_version) + R"("})");
    EXPECT_EQ(to_wire(load_request("1", "/m/ggml.bin", true, 0)),
              R"({"cmd":"load","gpu":true,"gpuIndex":0,"id":"1","model":"/m/ggml.bin"})");
    // An absent prompt is written as an explicit null, which the request reader turns back into an
    // empty prompt.
    EXPECT_EQ(to_wire(transcribe_request("2", "AAAA", "auto", std::nullopt, "/v")),
              R"({"audio":"AAAA","cmd":"transcribe","id":"2","language":"auto","prompt":null,"vad":"/v"})");
    EXPECT_EQ(to_wire(result_reply(nullptr, Json{{"warmMs", 2}, {"loadMs", 1}})),
              R"({"event":"result","id":null,"result":{"loadMs":1,"warmMs":2}})");
    // A numeric id stays a number, and an empty detail is still written instead of being left out.
    EXPECT_EQ(to_wire(error_reply(Json(7), codes::unknown_cmd, "")),
              R"({"code":"unknown_cmd","detail":"","event":"error","id":7})");
}

TEST(Replies, MatchOnlyTheRequestIdAndReadTheOutcome) {
    // The id must be the same string: the number 3 does not match "3". Once it matches, any event
    // other than "result" is a failure. A missing code becomes "failed", but an empty one that is
    // present stays empty.
    const struct {
        const char* json;
        bool matches;
        bool ok;
        const char* code;
        const char* detail;
    } cases[] = {
        {R"({"event":"result","id":"3","result":{"text":"hi"}})", true, true, "", ""},
        {R"({"event":"result","id":"3"})", true, true, "", ""},
        {R"({"event":"error","id":"3","code":"no_model","detail":"load a model first"})", true, false, "no_model",
         "load a model first"},
        {R"({"event":"error","id":"3"})", true, false, "failed", ""},
        {R"({"id":"3","code":"","detail":5})", true, false, "", ""},  // no event: a failure
        {R"({"event":"ready","id":"3"})", true, false, "failed", ""},
        {R"({"event":"result","id":"2","result":1})", false, false, "", ""},  // an earlier request
        {R"({"event":"result","id":3,"result":1})", false, false, "", ""},
        {R"({"event":"result","result":1})", false, false, "", ""},
        {R"([{"id":"3"}])", false, false, "", ""},
    };
    for (const auto& c : cases) {
        const auto r = match_reply(Json::parse(c.json), "3");
        ASSERT_EQ(r.has_value(), c.matches) << c.json;
        // A reply that does not match holds no value, so the checks below must not touch it.
        if (!r) continue;
        EXPECT_EQ(r->ok, c.ok) << c.json;
        // Code and detail carry meaning only for a failure, so they are not compared for
        // successful replies.
        if (!r->ok) {
            EXPECT_EQ(r->code, c.code) << c.json;
            EXPECT_EQ(r->detail, c.detail) << c.json;
        }
    }
    EXPECT_EQ(match_reply(Json::parse(R"({"event":"result","id":"3","result":{"text":"hi"}})"), "3")->result,
              Json::parse(R"({"text":"hi"})"));
    // A result event without a "result" field still counts as success, with null as its value.
    EXPECT_TRUE(match_reply(Json::parse(R"({"event":"result","id":"3"})"), "3")->result.is_null());
    EXPECT_TRUE(is_ready_line(Json::parse(R"({"event":"ready"})")));
    EXPECT_FALSE(is_ready_line(Json::parse(R"({"event":"Ready"})")));
    EXPECT_FALSE(is_ready_line(Json::parse(R"(["ready"])")));
}

}  // namespace
