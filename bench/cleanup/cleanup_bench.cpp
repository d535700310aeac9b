// How much time run_cleanup adds over a bare libcurl POST of the same body to the same loopback
// server: prompt assembly, body building, the client set-up, reply parsing and clean-up.
// Usage: cleanup_bench [iterations]

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cleanup/fake_provider.h"
#include "cleanup/provider_request.h"
#include "cleanup/run_cleanup.h"
#include "common/json_util.h"
#include "../common/report.h"

namespace {

using Clock = std::chrono::steady_clock;

// Works on its own copy, so the caller's samples keep their order. An even count yields the upper
// of the two middle values rather than their mean: 400 samples give index 200, the 201st smallest.
// No samples give 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// libcurl treats any return value other than the full chunk size as a write error and aborts the
// transfer. Blanks of the same length are stored, so the reference still pays for growing a reply
// buffer.
size_t discard(char*, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(size * count, ' ');
    return size * count;
}

// The reference: one fresh handle per request, the same headers and body, nothing else.
bool raw_post(const std::string& url, const std::string& body) {
    CURL* c = curl_easy_init();
    if (!c) return false;
    curl_slist* h = curl_slist_append(nullptr, "content-type: application/json");
    // A header name with nothing after the colon removes the header libcurl might add itself, so a
    // larger body is not held back waiting for a "100 Continue".
    h = curl_slist_append(h, "Expect:");
    std::string reply;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, h);
    // libcurl keeps only this pointer, so the body must stay alive and unchanged until the
    // transfer ends.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
    CURLcode rc = curl_easy_perform(c);
    // The handle borrows the header list, so it can be freed only once the transfer is over.
    curl_slist_free_all(h);
    curl_easy_cleanup(c);
    // Tells only whether the transfer worked: an HTTP error status would still count as success
    // here.
    return rc == CURLE_OK;
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number reads as 0 and is raised to 10, as is any smaller count.
    const int iterations = argc > 1 ? std::max(10, std::atoi(argv[1])) : 400;
    curl_global_init(CURL_GLOBAL_DEFAULT);

    // The phrase has 62 characters, so the loop stops after ten copies, at 620.
    std::string transcript;
    while (transcript.size() < 600) transcript += "um so can we move the the cutover to thursday at like nine pm ";
    const std::string answer = "Can we move the cutover to Thursday at 9 PM so the backups finish first?";

    ov::test::FakeProvider server;
    server.set_handler([&](const ov::test::RecordedRequest&) {
        ov::json reply = {{"model", "m"}, {"message", {{"role", "assistant"}, {"content", answer}}}, {"done", true}};
        return ov::test::ScriptedReply{200, reply.dump()};
    });

    ov::cleanup::CleanupJob job;
    job.provider = "ollama_local";
    job.base_url = server.base_url();
    job.model = "m";
    job.style_id = "clean";
    job.prompt = "Fix punctuation and grammar. Keep the speaker's words.";
    job.example = "Can we move the cutover to Thursday at 9 PM so the backups finish first? What time works for you?";
    job.words = {"Kubernetes", "Nadia", "GitHub"};
    job.timeout = 5;
    // Built once, outside the timed part, so the reference is charged for the transfer alone.
    const std::string body = ov::dump_compact(ov::cleanup::build_cleanup_request(job, transcript).bodies[0]);
    const std::string url = server.base_url() + "/api/chat";

    std::vector<double> raw_ms, run_ms;
    for (int i = 0; i < 20; ++i) {  // warm the caches and the server's threads
        raw_post(url, body);
        (void)ov::cleanup::run_cleanup_blocking(job, transcript);
    }
    for (int i = 0; i < iterations; ++i) {  // interleaved, so both see the same machine
        auto t0 = Clock::now();
        if (!raw_post(url, body)) {
            std::fprintf(stderr, "raw POST failed\n");
            return 1;
        }
        // One reading ends the raw sample and starts the other, leaving no untimed gap between
        // them.
        auto t1 = Clock::now();
        auto r = ov::cleanup::run_cleanup_blocking(job, transcript);
        auto t2 = Clock::now();
        if (!r.ok()) {
            std::fprintf(stderr, "run_cleanup failed: %s\n", r.error().text().c_str());
            return 1;
        }
        raw_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        run_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    const double raw = median(raw_ms), run = median(run_ms);
    std::printf("iterations:              %d\n", iterations);
    std::printf("raw libcurl POST median: %.3f ms (reference)\n", raw);
    std::printf("run_cleanup median:      %.3f ms (%.2fx the reference)\n", run, raw > 0 ? run / raw : 0.0);
    // This is the difference of the two medians, not the median of the per-round differences:
    // 0.200 and 0.900 ms print 0.700. The goal is only printed; missing it does not change the
    // exit code.
    std::printf("added by run_cleanup:    %.3f ms median (goal <= 1 ms)\n", run - raw);
    ov::bench::report("cleanup request, median", run, raw, "ms");
    return 0;
}
