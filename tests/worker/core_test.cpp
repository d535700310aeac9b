// The worker's library-free steps: PCM conversion, the warm-up tone, prompt fitting, the kept
// stretch of voice-activity trimming and the thread count.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>
#include <functional>
#include <regex>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "core/audio.h"
#include "core/prompt.h"
#include "core/model_file.h"
#include "core/threads.h"
#include "core/vad_file.h"
#include "core/vad_range.h"
#include "core/vulkan_drivers.h"

using namespace ov::worker;

namespace {

TEST(Pcm16, ConvertsLittleEndianSamplesAndDropsAnOddByte) {
    // Low byte first: 0x00 0x80 is -32768 and gives exactly -1, while 0xFF 0x7F is 32767 and stays
    // just below 1, because both are divided by 32768. The lone 0x42 at the end has no partner and
    // is dropped.
    const std::vector<std::uint8_t> bytes{0x00, 0x80, 0xFF, 0x7F, 0x00, 0x00, 0xFF, 0xFF, 0x01, 0x00, 0x42};
    const auto s = pcm16_to_samples(bytes);
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(s[0], -1.0f);
    EXPECT_EQ(s[1], 32767.0f / 32768.0f);
    EXPECT_EQ(s[2], 0.0f);
    EXPECT_EQ(s[3], -1.0f / 32768.0f);
    EXPECT_EQ(s[4], 1.0f / 32768.0f);
    EXPECT_EQ(pcm16_to_samples(std::vector<std::uint8_t>{1, 2, 3}).size(), 1u);
    EXPECT_TRUE(pcm16_to_samples({}).empty());
}

TEST(WarmupTone, IsAQuietSineOverTheRequestedIndices) {
    const auto tone = warmup_tone(0, 16000);
    ASSERT_EQ(tone.size(), 16000u);
    EXPECT_EQ(tone[0], 0.0f);
    EXPECT_EQ(tone[100], 0.001f * std::sin(100.0f * 0.05f));
    float peak = 0;
    for (float v : tone) peak = std::max(peak, std::fabs(v));
    EXPECT_LE(peak, 0.001f);
    // The 16000 samples advance by 0.05 radians each and cover about 127 periods, so one of them
    // lands close to a crest; a tone much quieter than 0.001 fails here.
    EXPECT_GT(peak, 0.0009f);
    // The range is half open and the phase follows the absolute index: samples 10 and 11 are the
    // sines of 0.5 and 0.55. Neighbouring ranges therefore join without a jump.
    EXPECT_EQ(warmup_tone(10, 12), (std::vector<float>{0.001f * std::sin(0.5f), 0.001f * std::sin(0.55f)}));
    EXPECT_TRUE(warmup_tone(5, 5).empty());
}

TEST(Terms, SplitOnlyAtCommaSpaceAndDropEmptyPieces) {
    // The separator is a comma followed by a space, both together. In "word,, second" only the
    // second comma has a space after it, so the first one stays part of the term.
    const struct {
        std::string_view in;
        std::vector<std::string> terms;
    } cases[] = {
        {"Orvanta, Zed, Kubernetes", {"Orvanta", "Zed", "Kubernetes"}},
        {"word,, second", {"word,", "second"}},
        {"a, , b", {"a", "b"}},
        {", a, ", {"a"}},
        {" a ,  b", {" a ", " b"}},  // untrimmed
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(collect_terms(c.in), c.terms) << c.in;
}

TEST(Prompt, CoreLosesOuterSpaceAndTrailingDots) {
    // Outer space goes first, then the dots, and nothing is trimmed after that: "a, b ." loses its
    // dot but keeps the space before it. The last row shows that the no-break space and the
    // ideographic space count as space too.
    const struct {
        std::string_view in, out;
    } cases[] = {
        {"  a, b.  ", "a, b"},
        {"a, b..", "a, b"},
        {"a, b .", "a, b "},
        {"...", ""},
        {"   ", ""},
        {"\xC2\xA0"
         "x.\xE3\x80\x80",
         "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(prompt_core(c.in), c.out) << c.in;
}

// One token per byte, like the generated test models' vocabulary.
std::vector<std::string> g_seen;
const Tokenizer byte_tokens = [](const std::string& text, int max_tokens) -> std::optional<std::vector<int>> {
    // Recorded before any refusal, so g_seen lists failed attempts as well. It is shared by the
    // tests, and one that reads it has to clear it first.
    g_seen.push_back(text);
    if (text.find('!') != std::string::npos) return std::nullopt;  // this tokenizer rejects "!"
    // Too long gives the same answer as a rejected text, so fit_prompt can't tell the two apart
    // and handles both by trying fewer terms.
    if (static_cast<int>(text.size()) > max_tokens) return std::nullopt;
    return std::vector<int>(text.begin(), text.end());
};

// Turns the one-byte tokens back into text, so expectations can be written as readable strings.
std::string tokens_text(const std::vector<int>& t) { return std::string(t.begin(), t.end()); }

TEST(Prompt, KeepsTheLongestLeadingRunOfTermsThatFits) {
    g_seen.clear();
    EXPECT_EQ(tokens_text(fit_prompt("Orvanta, Zed, Kubernetes.", byte_tokens)), "Orvanta, Zed, Kubernetes.");
    // A single entry: when the whole list fits, the tokenizer is asked once, with the final dot
    // already in place.
    EXPECT_EQ(g_seen, std::vector<std::string>{"Orvanta, Zed, Kubernetes."});

    // The budget is exact: 223 bytes plus the dot fit, one more byte does not.
    const std::string a(110, 'a'), b(111, 'b');
    EXPECT_EQ(tokens_text(fit_prompt(a + ", " + b, byte_tokens)).size(), 224u);
    // Terms are dropped whole and never cut. 110 + 2 + 112 + 1 = 225 bytes is one too many, so the
    // second term goes and 111 bytes remain.
    EXPECT_EQ(tokens_text(fit_prompt(a + ", " + b + "b", byte_tokens)), a + ".");

    // A rejected text moves on to fewer terms.
    EXPECT_EQ(tokens_text(fit_prompt("one, two, bang!", byte_tokens)), "one, two.");
    // The terms are joined again with the same separator, so the double comma comes back
    // unchanged.
    EXPECT_EQ(tokens_text(fit_prompt("word,, second", byte_tokens)), "word,, second.");
}

TEST(Prompt, NoPromptWhenNothingFits) {
    // The last text shows that a run always starts at the first term: "bang!" is rejected, and
    // fit_prompt doesn't skip it to try "a" alone.
    for (std::string_view p : {"", "   ", "...", " \t..", "bang!, a"}) {
        EXPECT_TRUE(fit_prompt(p, byte_tokens).empty()) << p;
    }
    EXPECT_TRUE(fit_prompt(std::string(224, 'x'), byte_tokens).empty());  // the dot makes 225
}

TEST(Prompt, RunsOfMoreTermsThanTheBudgetAreNotTokenized) {
    std::string many;
    for (int i = 0; i < 300; ++i) many += i ? ", a" : "a";
    g_seen.clear();
    // With its dot, a run of n one-letter terms takes 3n - 1 bytes. 75 terms make exactly 224, and
    // 76 would make 227.
    EXPECT_EQ(tokens_text(fit_prompt(many, byte_tokens)).size(), 224u);  // 75 terms: 3 * 75 - 1 bytes
    ASSERT_FALSE(g_seen.empty());
    // A term costs at least one token, so more than 224 terms can't fit and the remaining 76 of
    // the 300 are left out before the tokenizer is asked.
    EXPECT_EQ(g_seen.front().size(), 3u * 224 - 1);  // the first attempt already stops at 224 terms
}

// whisper.cpp's word split, as its tokenizer runs it.
std::size_t regex_words(const std::string& text) {
    // The alternatives are tried from left to right, so "it's" gives it and 's. Bytes outside
    // ASCII are neither letters nor digits here and fall under the punctuation group. The
    // expression is static because the random texts below use it thousands of times.
    static const std::regex re(
        R"('s|'t|'re|'ve|'m|'ll|'d| ?[[:alpha:]]+| ?[[:digit:]]+| ?[^\s[:alpha:][:digit:]]+|\s+(?!\S)|\s+)");
    std::size_t n = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) ++n;
    return n;
}

TEST(Prompt, WordCountIsALowerBoundOfTheTokenizersSplit) {
    const struct {
        std::string text;
        std::size_t words;
    } cases[] = {
        {"", 0},
        {"Orvanta, Zed, Kubernetes.", 6},
        {"it's", 2},
        {"don't, O'Neil.", 6},
        {"C++, e-mail, 3D, x86_64.", 14},
        {"  a   b ", 5},
        {"a\t\tb", 3},
        {"\xC3\xA9t\xC3\xA9, \xC3\xBC.", 4},
        {"...", 1},
        {" ", 1},
        {"a1b2", 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(min_whisper_words(c.text), c.words) << testing::PrintToString(c.text);
        // The count may fall below the real split but must not exceed it, or a limit based on it
        // would refuse text that fits. "don't, O'Neil." shows the gap: counted as 6, while the
        // expression finds 7, taking the second apostrophe and Neil apart.
        EXPECT_LE(min_whisper_words(c.text), regex_words(c.text)) << testing::PrintToString(c.text);
    }
    // Random texts over the characters where the split is subtle.
    const std::string alphabet = " \t'sSd,.9\xC3\xA9-";
    // A fixed seed makes each run produce the same texts, so a failure can be repeated.
    std::uint32_t seed = 12345;
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        // Lengths go round from 0 to 22 bytes, so the empty text is covered as well.
        for (int i = 0, n = round % 23; i < n; ++i) {
            seed = seed * 1664525u + 1013904223u;
            // Takes the upper half of the number, because the low bits of such a generator repeat
            // after short periods. The two bytes of the accented letter are drawn separately, so
            // broken UTF-8 occurs too.
            text += alphabet[(seed >> 16) % alphabet.size()];
        }
        ASSERT_LE(min_whisper_words(text), regex_words(text)) << testing::PrintToString(text);
    }
}

TEST(Prompt, LongestWordRunCountsBytesOfOneKind) {
    // A run ends where the kind of byte changes: "ab12" is two letters and two digits, so 2, and
    // in "a1a1a1a1" no run is longer than 1. Spaces form runs like letters do.
    const struct {
        std::string text;
        std::size_t run;
    } cases[] = {
        {"", 0},
        {"a", 1},
        {"Orvanta, Zed", 7},
        {"ab12", 2},
        {"a" + std::string(300, ' ') + "b", 300},
        {std::string(1000, 'x') + ", y", 1000},
        {"a1a1a1a1", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(longest_word_run(c.text), c.run) << c.text.substr(0, 20);
}

TEST(SpeechRange, PadsFirstToLastAndClampsToTheClip) {
    // Segment times are hundredths of a second and the clip has 16000 samples a second. The range
    // begins 0.2 s before the first segment and ends 0.3 s after the last: 100 to 200 becomes 0.8
    // s to 2.3 s, so 0.8 * 16000 = 12800 and 2.3 * 16000 = 36800. A pause between segments is
    // kept.
    const std::size_t n = 48000;  // three seconds
    const struct {
        std::vector<VadSegment> segs;
        std::optional<std::pair<std::size_t, std::size_t>> range;
    } cases[] = {
        {{}, std::nullopt},
        {{{100, 200}}, std::pair<std::size_t, std::size_t>{12800, 36800}},              // 0.8 s to 2.3 s
        {{{10, 50}}, std::pair<std::size_t, std::size_t>{0, 12800}},                    // start below 0
        {{{100, 150}, {200, 290}}, std::pair<std::size_t, std::size_t>{12800, 48000}},  // end past the clip
        {{{100, 301}}, std::pair<std::size_t, std::size_t>{12800, 48000}},              // segment end past the clip
        {{{400, 500}}, std::nullopt},                                                   // entirely after the clip
        {{{NAN, 100}}, std::pair<std::size_t, std::size_t>{0, 20800}},
        {{{0, 1e30f}}, std::pair<std::size_t, std::size_t>{0, 48000}},
    };
    for (const auto& c : cases) {
        const auto r = speech_range(c.segs, n);
        // Ends the test on a difference, so the range is read below only when both sides have one.
        ASSERT_EQ(r.has_value(), c.range.has_value());
        if (r) {
            EXPECT_EQ(r->begin, c.range->first);
            EXPECT_EQ(r->end, c.range->second);
        }
    }
    // An empty clip has nothing to keep, even when a segment was reported.
    EXPECT_FALSE(speech_range({{0, 100}}, 0).has_value());
}

TEST(Threads, HalfTheProcessorsUpToEight) {
    // The half is rounded down, so 3 gives 1 and 15 gives 7, and it never falls below 1 for a real
    // count. A count of 0 or less gives 2.
    const struct {
        int cpus, threads;
    } cases[] = {{0, 2}, {-1, 2}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {15, 7}, {16, 8}, {32, 8}};
    for (const auto& c : cases) EXPECT_EQ(decode_threads(c.cpus), c.threads) << c.cpus;
    EXPECT_GE(available_processors(), 1);
}

// The header of a Silero VAD file with `patch(words)` applied to its 32-bit fields.
std::string vad_header(const std::function<void(std::vector<std::int32_t>&)>& patch = nullptr) {
    // The first word is the magic number and the second the length of the name that follows,
    // "silero-16k" with its 10 characters.
    std::vector<std::int32_t> w{0x67676D6C, 10};
    // These words come after the name. The indices used by a patch count from here, so inserting a
    // word would make the altered rows below change a different field.
    std::vector<std::int32_t> tail{6, 2,  0,  512, 64, 4,   129, 128, 3,   128, 64,
                                   3, 64, 64, 3,   64, 128, 3,   128, 128, 128, 1};
    if (patch) patch(tail);
    std::string out(reinterpret_cast<const char*>(w.data()), w.size() * 4);
    out += "silero-16k";
    out.append(reinterpret_cast<const char*>(tail.data()), tail.size() * 4);
    return out;
}

TEST(VadFile, AcceptsTheSileroShapeOnly) {
    char tmpl[] = "/tmp/ov-vad-test-XXXXXX";
    // mkstemp writes the unique name into the array, which is why it isn't a constant. The
    // descriptor is closed at once, as only the name is needed.
    const int fd = ::mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const std::string path = tmpl;
    // Each call overwrites the same file from the start, so nothing of a longer earlier header
    // remains behind a shorter one.
    const auto with = [&](const std::string& bytes) {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return check_vad_file(path);
    };
    EXPECT_EQ(with(vad_header()), std::nullopt);
    // A whisper file begins with the same magic bytes, so the magic alone can't tell them apart;
    // the next word is 51865 where a VAD file has the name length 10. The explicit length 4 keeps
    // the zero bytes, which would otherwise end the string.
    const std::string whisper_model =
        std::string("lmgg") + std::string("\x99\xca\x00\x00", 4) + std::string(200, '\x01');
    const struct {
        const char* what;
        std::string bytes;
    } bad[] = {
        {"empty", ""},
        {"whisper model", whisper_model},
        {"bad magic", "xxxx" + vad_header().substr(4)},
        {"truncated", vad_header().substr(0, 40)},
        {"layer count", vad_header([](auto& t) { t[5] = 5; })},
        {"layer shape", vad_header([](auto& t) { t[7] = 256; })},
        {"lstm size", vad_header([](auto& t) { t[19] = 64; })},
        {"window", vad_header([](auto& t) { t[3] = 0; })},
    };
    for (const auto& c : bad) {
        const auto fault = with(c.bytes);
        ASSERT_TRUE(fault.has_value()) << c.what;
        // The message has to contain the path, so that whoever reads it knows which file to
        // replace.
        EXPECT_NE(fault->find(path), std::string::npos) << *fault;
    }
    std::remove(path.c_str());
    EXPECT_TRUE(check_vad_file(path).has_value());  // missing file
}

TEST(ModelFile, RefusesHeadersTheLibraryCannotBuildGraphsFor) {
    char tmpl[] = "/tmp/ov-model-test-XXXXXX";
    const int fd = ::mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const std::string path = tmpl;
    const auto with = [&](std::vector<std::int32_t> words) {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(words.data(), 4, words.size(), f);
        std::fclose(f);
        return check_model_file(path);
    };
    // magic, vocabulary, audio ctx/state/heads/layers, text ctx/state/heads/layers, mels, ftype
    const std::vector<std::int32_t> tiny{0x67676D6C, 51865, 1500, 384, 6, 4, 448, 384, 6, 4, 80, 1};
    EXPECT_EQ(with(tiny), std::nullopt);
    // Works on a copy, so each row differs from the accepted header in exactly one word and its
    // refusal can be put down to that word.
    const auto changed = [&](std::size_t i, std::int32_t v) {
        auto w = tiny;
        w[i] = v;
        return w;
    };
    EXPECT_EQ(with(changed(10, 128)), std::nullopt);   // large-v3 has 128 mel bands
    EXPECT_EQ(with(changed(1, 51864)), std::nullopt);  // English-only vocabulary
    // Some rows break a relation and not a single limit: a text width of 512 no longer equals the
    // audio width of 384, and 384 can't be shared evenly among 5 heads.
    const struct {
        const char* what;
        std::vector<std::int32_t> words;
    } bad[] = {
        {"bad magic", changed(0, 0x12345678)},
        {"vocabulary", changed(1, 10)},  // a VAD file's model-type length lands here
        {"text context", changed(6, 2)},
        {"audio context", changed(2, 3000)},
        {"widths differ", changed(7, 512)},
        {"heads", changed(4, 5)},
        {"layers", changed(9, 0)},
        {"mels", changed(10, 81)},
        {"truncated", {0x67676D6C, 51865, 1500}},
    };
    for (const auto& c : bad) {
        const auto fault = with(c.words);
        ASSERT_TRUE(fault.has_value()) << c.what;
        EXPECT_NE(fault->find(path), std::string::npos) << *fault;
    }
    std::remove(path.c_str());
    // The opposite of check_vad_file, which does report a missing file; a caller can't take this
    // answer as proof that the file exists.
    EXPECT_EQ(check_model_file(path), std::nullopt);  // the library reports a missing file itself
}

}  // namespace

// The drivers the GPU build skips, from a stand-in for /sys/bus/pci/devices.
TEST(VulkanDrivers, OnlyTheMakersOfTheMachinesDisplayControllersAreLoaded) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> devices;  // class, vendor
        std::string skip;
    };
    // Classes beginning with 0x03 are display controllers, and only these count: the bridge with
    // vendor 0x8086 in the second row doesn't keep the intel driver. "*lvp*" is in each list. With
    // devices present but no matching display controller both makers are skipped; with no devices
    // nothing is known about the machine, so neither is.
    const std::vector<Case> cases = {
        {"no display controller", {{"0x060000", "0x8086"}, {"0x020000", "0x1af4"}}, "*lvp*,*radeon*,*intel*"},
        {"an AMD card", {{"0x030000", "0x1002"}, {"0x060000", "0x8086"}}, "*lvp*,*intel*"},
        {"an Intel one (3D controller class)", {{"0x038000", "0x8086"}}, "*lvp*,*radeon*"},
        {"both", {{"0x030000", "0x8086"}, {"0x030200", "0x1002"}}, "*lvp*"},
        {"an NVIDIA card alone", {{"0x030000", "0x10de"}}, "*lvp*,*radeon*,*intel*"},
        {"no device at all (a bus hidden from us)", {}, "*lvp*"},
    };
    for (const auto& c : cases) {
        // Declared inside the loop because mkdtemp replaces the X's, and each row needs the
        // untouched pattern for its own directory.
        char tmpl[] = "/tmp/ov-pci-XXXXXX";
        const std::filesystem::path dir = mkdtemp(tmpl);
        int n = 0;
        for (const auto& [cls, vendor] : c.devices) {
            const auto dev = dir / ("0000:00:0" + std::to_string(n++) + ".0");
            std::filesystem::create_directories(dev);
            // The stream is a temporary that closes at the end of the statement, so the file is
            // complete before it is read. The newline is there as in the real files, and the
            // reader has to cope with it.
            std::ofstream(dev / "class") << cls << "\n";
            std::ofstream(dev / "vendor") << vendor << "\n";
        }
        EXPECT_EQ(ov::worker::vulkan_drivers_to_skip(dir), c.skip) << c.what;
        std::filesystem::remove_all(dir);
    }
    // A directory that doesn't exist counts like one without devices.
    EXPECT_EQ(ov::worker::vulkan_drivers_to_skip("/nonexistent/pci"), "*lvp*");
}
