/*
 * Builds the text parts of a cleanup request from a job, leaving out the dictionary and the worked
 * example when the job has none.
 */
#include "cleanup/prompt.h"

#include "common/unicode.h"

namespace ov::cleanup {

std::string wrap_transcript(std::string_view text) {
    std::string out;
    // 27 is the size of the two wrappers: 13 bytes before the text and 14 after, line breaks
    // included.
    out.reserve(text.size() + 27);
    out += "<transcript>\n";
    out += text;
    out += "\n</transcript>";
    return out;
}

std::string cleanup_system_text(const CleanupJob& job) {
    std::string out(kCleanupPreamble);
    // Trimmed because the preamble ends with a blank line and the parts that follow begin with
    // one.
    out += trim_white_space(job.prompt);
    if (!job.words.empty()) {
        out += kDictionaryLeadIn;
        for (std::size_t i = 0; i < job.words.size(); ++i) {
            if (i > 0) out += ", ";
            out += job.words[i];
        }
        out += kDictionaryTail;
    }
    out += kCleanupClosingRules;
    return out;
}

std::vector<PromptMessage> cleanup_messages(const CleanupJob& job, std::string_view text) {
    std::vector<PromptMessage> turns;
    // The example goes first as a finished exchange, so the real transcript is the last message,
    // the one to be answered.
    if (job.example) {
        turns.push_back({"user", wrap_transcript(kSampleTranscript)});
        turns.push_back({"assistant", *job.example});
    }
    turns.push_back({"user", wrap_transcript(text)});
    return turns;
}

}  // namespace ov::cleanup
