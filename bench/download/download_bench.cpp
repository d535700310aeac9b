// Download throughput over loopback: the model download (streamed to the ".part" file with its
// SHA-256, then checked and renamed) against the curl program fetching the same file from the same
// local server in the same run. Usage: ov_bench_download [MiB] (default 256).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <httplib.h>

#include "common/sha256.h"
#include "models/catalogue.h"
#include "models/download.h"
#include "state/app_state.h"
#include "state/migrations.h"
#include "../common/report.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

}  // namespace

int main(int argc, char** argv) {
    // The argument is parsed with std::stoul, which throws on text that is not a number.
    const std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 256;
    const int rounds = 3;

    std::string content(mib << 20, '\0');
    // Marks one byte in each 4096-byte step with the low eight bits of the step's index. Offset
    // 4096 gets 1, and offset 1,048,576 gets 0 again because 256 does not fit, so the pattern
    // repeats every MiB.
    for (std::size_t i = 0; i < content.size(); i += 4096) content[i] = static_cast<char>(i >> 12);
    std::string vad_content(1000, 'v');

    // The catalogue carries the true size and SHA-256 of the generated content, so the download's
    // check runs against real values and can pass.
    ov::models::Catalogue cat;
    const std::string rev = "0000000000000000000000000000000000000000";
    cat.models.emplace_back(
        "base", ov::models::ModelFile{"bench/models", rev, "bench-model.bin", ov::sha256_hex(content), content.size()});
    cat.vad = {"bench/vad", rev, "bench-vad.bin", ov::sha256_hex(vad_content), vad_content.size()};
    // Must match the address the downloader builds from the catalogue entry's repository, revision
    // and file name, or the server has no route for the request.
    const std::string path = "/bench/models/resolve/" + rev + "/bench-model.bin";

    httplib::Server server;
    server.Get(path, [&](const httplib::Request&, httplib::Response& res) {
        // The library calls the provider again with a new offset until the full length is sent, at
        // most 1 MiB a time. The content is read by reference, so it must outlive the server
        // thread.
        res.set_content_provider(content.size(), "application/octet-stream",
                                 [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     sink.write(content.data() + offset, std::min<std::size_t>(length, 1 << 20));
                                     return true;
                                 });
    });
    // The system picks a free port. Binding comes before the thread starts because the port is
    // needed for the hub address.
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string hub = "http://127.0.0.1:" + std::to_string(port) + "/";

    // An array rather than a literal, because mkdtemp writes the final name into it.
    char tmpl[] = "/tmp/ov-bench-download-XXXXXX";
    fs::path dir = ::mkdtemp(tmpl);
    auto state = std::make_shared<ov::state::AppState>(ov::state::open_app_database(dir / "orvanta.db"), dir,
                                                       dir / "models", dir / "helpers", dir / "whisper.log");
    {
        // Points the downloader at the local server. The address is stored inside quotes, as a
        // JSON string, and the scope releases the lock before the download starts.
        auto db = state->db.lock();
        db->prepare("INSERT INTO settings (key, value) VALUES (?1, ?2)")
            .bind(1, std::string(ov::models::kHubSettingKey))
            .bind(2, "\"" + hub + "\"")
            .run();
    }
    fs::create_directories(dir / "models");
    // Put in place beforehand because the server has no route for this file; only the large model
    // is to be fetched. The temporary stream closes the file at the end of the statement.
    std::ofstream(dir / "models" / "bench-vad.bin", std::ios::binary) << vad_content;
    ov::models::DownloadOptions options;
    options.cat = &cat;

    // Times in seconds, started far above any real round so that the first one replaces them. The
    // best round is kept, as the one least disturbed by other load.
    double ours = 1e9, curl = 1e9;
    for (int r = 0; r < rounds; ++r) {
        // The finished file of the previous round must go, so that each round has a model to
        // fetch.
        fs::remove(dir / "models" / "bench-model.bin");
        auto t0 = Clock::now();
        std::string err = ov::models::download_model_file(state, "base", options);
        double t = seconds_since(t0);
        if (!err.empty()) {
            std::fprintf(stderr, "download failed: %s\n", err.c_str());
            return 1;
        }
        ours = std::min(ours, t);

        fs::path out = dir / "curl.bin";
        // The hub address ends in a slash and the path begins with one, hence substr(1). Starting
        // the shell and curl counts in curl's time.
        std::string cmd = "curl -s -o " + out.string() + " " + hub + path.substr(1);
        t0 = Clock::now();
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "curl failed\n");
            return 1;
        }
        curl = std::min(curl, seconds_since(t0));
        fs::remove(out);
    }
    // Stopping makes listen_after_bind return; without it the join would wait forever.
    server.stop();
    serving.join();
    fs::remove_all(dir);

    // What hashing alone costs: the download cannot be faster than this on one core.
    double hash = 1e9;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = Clock::now();
        // The volatile byte keeps the compiler from dropping a hash whose result is not used.
        volatile char sink = ov::sha256_hex(content)[0];
        (void)sink;
        hash = std::min(hash, seconds_since(t0));
    }

    // Decimal megabytes, unlike the size argument: 256 MiB is about 268.4 MB.
    const double mb = static_cast<double>(content.size()) / 1e6;
    std::printf("download of %zu MiB over loopback, best of %d\n", mib, rounds);
    std::printf("  model download (with SHA-256 and rename): %8.1f MB/s\n", mb / ours);
    std::printf("  curl to a file (reference):               %8.1f MB/s\n", mb / curl);
    std::printf("  SHA-256 alone (libcrypto, one core):      %8.1f MB/s\n", mb / hash);
    // The speed ratio is the inverse of the time ratio: 1.25 s against curl's 1.0 s gives 0.80,
    // below the goal.
    std::printf("  ratio to curl (goal >= 0.90):             %8.2f\n", curl / ours);
    // Hashing runs beside the transfer, so the download can at best take the longer of the two.
    std::printf("  ratio to the slower of curl and SHA-256:  %8.2f\n", std::max(curl, hash) / ours);
    // Passes speeds rather than times, so the ratio in the table equals curl / ours and higher is
    // better.
    ov::bench::report("model download over loopback", mb / ours, mb / curl, "MB/s");
    ov::bench::report("SHA-256 alone (libcrypto)", mb / hash, mb / curl, "MB/s");
    return 0;
}
