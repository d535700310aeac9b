// Downloads against a local hub: resume, restart, bad files, network failures, cancel, busy,
// the shared VAD file and what a finished download changes.
#include <gtest/gtest.h>

#include <cstring>
#include <future>

#include "models/models_fixture.h"

namespace ov::models {
namespace {

using namespace std::chrono_literals;
using ov::test::EventRecorder;
using ov::test::HubMode;
namespace fs = std::filesystem;

// Runs whole downloads against the local hub and checks the returned error text, the files left on
// disk, the requests the hub saw, the events and the usage records. A test sets the hub's mode,
// may place a finished file or a ".part" beforehand, and then calls the fixture's download, where
// an empty answer means success. Tests about the model file usually install the VAD file first,
// because it is otherwise fetched before the model and would meet the scripted fault itself. Tests
// that cancel or overlap downloads run them on other threads and wait for visible progress before
// acting.
class Download : public ov::test::ModelStoreTest {};

TEST_F(Download, FromScratchFetchesVadThenModelAndMakesItCurrent) {
    EventRecorder events;
    EXPECT_EQ(download("base"), "");
    EXPECT_TRUE(read(path_of("base")) == files_["base"].content);
    EXPECT_TRUE(read(vad_path()) == vad_.content);
    EXPECT_FALSE(fs::exists(part_of("base")) || fs::exists(part_of(vad_.file)));

    auto reqs = hub_.requests();
    // Stops here on a wrong count, since the lines below index both requests. Their order shows
    // that the VAD file comes first.
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].path, ov::test::hub_path(vad_.file));
    EXPECT_EQ(reqs[1].path, ov::test::hub_path(files_["base"].file));
    EXPECT_EQ(reqs[1].range, "");

    auto names = events.names();
    // The size check keeps the index `size() - 2` valid. Events between the first and the last two
    // are left open, as progress reports may fall there.
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names.front(), "models-changed");
    EXPECT_EQ(names[names.size() - 2], "models-changed");
    EXPECT_EQ(names.back(), "settings-changed");
    EXPECT_EQ(setting("model"), "base");
    auto usage = usage_events("model_downloaded");
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_EQ(usage[0], json({{"model", "base"}, {"result", "ok"}, {"seconds", 0}}));
    // A finished download must leave the running map, or its progress would still be reported.
    EXPECT_TRUE(state_->downloads.running.lock()->empty());
}

TEST_F(Download, InstalledVadIsNotFetchedAgain) {
    put(vad_path(), vad_.content);
    EXPECT_EQ(download("small"), "");
    auto reqs = hub_.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].path, ov::test::hub_path(files_["small"].file));
}

struct PartCase {
    const char* name;
    HubMode mode;
    std::size_t part_size;  // bytes of ".part" before the download (0: none)
    bool part_is_prefix;    // the ".part" holds the file's first bytes (else garbage)
    std::string range;      // the Range header the model request must carry
};

class Resume : public Download, public ::testing::WithParamInterface<PartCase> {};

TEST_P(Resume, EndsWithTheExactFile) {
    // With the VAD file in place, the first request the hub records is the one for the model.
    put(vad_path(), vad_.content);
    const auto& f = files_["base"];
    const auto& p = GetParam();
    if (p.part_size) {
        std::string part = p.part_is_prefix ? f.content.substr(0, std::min(p.part_size, f.content.size()))
                                            : std::string(p.part_size, 'g');
        // Does nothing unless a prefix case asks for more bytes than the file has; then garbage
        // fills the rest.
        part.resize(p.part_size, 'g');
        put(part_of("base"), part);
    }
    hub_.mode = p.mode;
    EXPECT_EQ(download("base"), "");
    EXPECT_TRUE(read(path_of("base")) == f.content);
    EXPECT_FALSE(fs::exists(part_of("base")));
    auto reqs = hub_.requests();
    // The count is asserted first because the redirect case reads a second entry.
    ASSERT_EQ(reqs.size(), p.mode == HubMode::redirect ? 2u : 1u);  // a redirect is followed
    EXPECT_EQ(reqs[0].range, p.range);
    if (p.mode == HubMode::redirect) {
        EXPECT_EQ(reqs[1].path, "/real" + ov::test::hub_path(f.file));
    }
}

// The base file has 48 * 1024 + 7 = 49159 bytes. A part of 1000 bytes asks for "bytes=1000-",
// while parts of 49159 or 60000 bytes leave nothing to resume, so the request carries no range and
// the file is fetched whole. In "restart_on_200" the part is garbage and the hub sends the whole
// file, so the exact result shows that the old bytes were discarded and not appended to.
INSTANTIATE_TEST_SUITE_P(Cases, Resume,
                         ::testing::Values(PartCase{"resume_206", HubMode::normal, 1000, true, "bytes=1000-"},
                                           PartCase{"restart_on_200", HubMode::ignore_range, 1000, false,
                                                    "bytes=1000-"},
                                           PartCase{"part_of_full_size", HubMode::normal, 48 * 1024 + 7, false, ""},
                                           PartCase{"part_too_long", HubMode::normal, 60000, false, ""},
                                           PartCase{"redirect", HubMode::redirect, 0, true, ""}),
                         [](const auto& p) { return std::string(p.param.name); });

struct FailCase {
    const char* name;
    HubMode mode;
    int status;
    std::string error;  // exact, or a prefix when it ends in '*'
    bool part_stays;
};

class Failures : public Download, public ::testing::WithParamInterface<FailCase> {};

TEST_P(Failures, ReportTheErrorAndKeepOrDropThePart) {
    put(vad_path(), vad_.content);
    const auto& p = GetParam();
    hub_.mode = p.mode;
    hub_.status = p.status;
    // The stall bound under test; the hub sends nothing more until released, however slow the machine.
    if (p.mode == HubMode::stall) options_.read_timeout = std::chrono::milliseconds(300);
    std::string got = download("base");
    // A trailing '*' compares only what stands before it: "download_network: *" checks the first
    // 18 characters and leaves the system's own wording open.
    if (!p.error.empty() && p.error.back() == '*') {
        EXPECT_EQ(got.substr(0, p.error.size() - 1), p.error.substr(0, p.error.size() - 1)) << got;
    } else {
        EXPECT_EQ(got, p.error);
    }
    EXPECT_FALSE(fs::exists(path_of("base")));
    EXPECT_EQ(fs::exists(part_of("base")), p.part_stays);
    auto usage = usage_events("model_downloaded");
    ASSERT_EQ(usage.size(), 1u);
    // The usage record keeps just the code before the first colon, so "download_network: HTTP 404
    // Not Found" is recorded as "download_network".
    EXPECT_EQ(usage[0]["result"], got.substr(0, got.find(':')));
    // A failed download must not store its model as the choice.
    EXPECT_FALSE(setting("model").is_string());
}

const std::string kSize = std::to_string(48 * 1024 + 7);
// The part survives when the transfer breaks off, because its bytes can be resumed: stall and drop
// both send 49159 / 2 = 24579 bytes first. It is gone after a complete body with the wrong size,
// since resuming could not repair that. An error status creates no part, so its "no" body never
// ends up in one.
INSTANTIATE_TEST_SUITE_P(
    Cases, Failures,
    ::testing::Values(
        FailCase{"not_found", HubMode::status, 404, "download_network: HTTP 404 Not Found", false},
        FailCase{"teapot", HubMode::status, 418, "download_network: HTTP 418 I'm a teapot", false},
        FailCase{"unknown_status", HubMode::status, 599, "download_network: HTTP 599 <unknown status code>", false},
        FailCase{"extra_byte", HubMode::extra_byte, 0,
                 "download_bad_file: ggml-base.bin (" + std::to_string(48 * 1024 + 8) + " bytes, sha256 *", false},
        FailCase{"empty_body", HubMode::empty, 0,
                 "download_bad_file: ggml-base.bin (0 bytes, sha256 "
                 "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855)",
                 false},
        FailCase{"stall", HubMode::stall, 0, "download_network: operation timed out (no data for 0.3 s)", true},
        FailCase{"dropped", HubMode::drop, 0, "download_network: *", true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Download, AnErrorStatusLeavesAnExistingPartUntouched) {
    put(vad_path(), vad_.content);
    const std::string partial = files_["base"].content.substr(0, 5000);
    put(part_of("base"), partial);
    hub_.mode = HubMode::status;
    hub_.status = 503;
    EXPECT_EQ(download("base"), "download_network: HTTP 503 Service Unavailable");
    EXPECT_TRUE(read(part_of("base")) == partial);
    // The range proves that the part was noticed and offered for resuming, so its survival is not
    // just a matter of it being overlooked.
    EXPECT_EQ(hub_.requests().back().range, "bytes=5000-");
}

// A file of many more blocks than the digest keeps in flight, and a ".part" of several blocks
// that ends inside one: resumed (206) and restarted (200) downloads both end with the exact file.
TEST_F(Download, ALargeFileResumesOrRestartsAcrossManyBlocks) {
    put(vad_path(), vad_.content);
    auto big = ov::test::hub_file("t/models", "ggml-base.bin", (21u << 20) + 13, 9);
    // The catalogue entry, the expected content and the hub's copy have to change together, or the
    // finished file would be measured against the old one.
    for (auto& [id, file] : cat_.models) {
        if (id == "base") file = big.file;
    }
    files_["base"] = big;
    hub_.add(ov::test::hub_path(big.file), big.content);
    // 3145733 bytes, five past a 1 MiB boundary, so the resume point falls inside a block.
    const std::size_t have = (3u << 20) + 5;
    for (HubMode mode : {HubMode::normal, HubMode::ignore_range}) {
        SCOPED_TRACE(mode == HubMode::normal ? "206" : "200");
        // Clears the first pass's model so that the second pass cannot succeed on a leftover; on
        // the first pass there is nothing to remove.
        fs::remove(path_of("base"));
        // The restarted pass gets garbage, so any old byte that stays in the file fails the
        // comparison.
        put(part_of("base"), mode == HubMode::normal ? big.content.substr(0, have) : std::string(have, 'g'));
        hub_.mode = mode;
        EXPECT_EQ(download("base"), "");
        EXPECT_TRUE(read(path_of("base")) == big.content);
        EXPECT_EQ(hub_.requests().back().range, "bytes=" + std::to_string(have) + "-");
    }
}

// A ".part" that cannot take the bytes: the write failure is the error, not a later check.
TEST_F(Download, AFailingWriteIsADiskError) {
    put(vad_path(), vad_.content);
    // On Linux every write to /dev/full fails with ENOSPC, which gives a full disk without filling
    // one.
    fs::create_symlink("/dev/full", part_of("base"));
    EXPECT_EQ(download("base"), "download_disk: " + std::string(std::strerror(ENOSPC)));
    EXPECT_FALSE(fs::exists(path_of("base")));
}

TEST_F(Download, OnlyWebAddressesAreFetched) {
    {
        // The inner block gives the database lock back before the download starts, which stores
        // settings there itself.
        auto db = state_->db.lock();
        state::put_setting(*db, kHubSettingKey, json("file:///"));
    }
    std::string got = download("base");
    EXPECT_EQ(got.rfind("download_network: ", 0), 0u) << got;
    // The VAD file is fetched first, so its absence shows that the refusal came at the very first
    // fetch.
    EXPECT_FALSE(fs::exists(vad_path()));
}

TEST_F(Download, AFailedVadFetchStopsBeforeTheModel) {
    hub_.mode = HubMode::status;
    hub_.status = 404;
    EXPECT_EQ(download("base"), "download_network: HTTP 404 Not Found");
    // The single request is the one for the VAD file; the model is never asked for.
    EXPECT_EQ(hub_.requests().size(), 1u);
}

TEST_F(Download, ADroppedTransferResumesWhereItStopped) {
    put(vad_path(), vad_.content);
    hub_.mode = HubMode::drop;
    EXPECT_NE(download("base"), "");
    // The size is read from disk and not assumed to be half the file, since the resume must start
    // at whatever was actually written.
    auto have = fs::file_size(part_of("base"));
    EXPECT_GT(have, 0u);
    hub_.mode = HubMode::normal;
    EXPECT_EQ(download("base"), "");
    EXPECT_TRUE(read(path_of("base")) == files_["base"].content);
    EXPECT_EQ(hub_.requests().back().range, "bytes=" + std::to_string(have) + "-");
}

TEST_F(Download, AModelsFolderThatCannotBeMadeIsADiskError) {
    // A regular file at the folder's path makes creating the folder fail, whatever rights the test
    // runs with.
    put(state_->models_dir, "a file where the folder belongs");
    std::string got = download("base");
    EXPECT_EQ(got.rfind("download_disk: ", 0), 0u) << got;
    // The folder is dealt with before any request, so this failure costs no network traffic.
    EXPECT_TRUE(hub_.requests().empty());
    ASSERT_EQ(usage_events("model_downloaded").size(), 1u);
    EXPECT_EQ(usage_events("model_downloaded")[0]["result"], "download_disk");
    // The entry must go on failure too, or a later try for this model would be refused as busy.
    EXPECT_TRUE(state_->downloads.running.lock()->empty());
}

// Ids match by exact case. Unlike the other failures, a bad id leaves no usage record and
// announces nothing.
TEST_F(Download, UnknownIdIsBadModelWithoutSideEffects) {
    EventRecorder events;
    EXPECT_EQ(download("Base"), "bad_model");
    EXPECT_TRUE(events.names().empty());
    EXPECT_TRUE(usage_events("model_downloaded").empty());
    EXPECT_TRUE(hub_.requests().empty());
}

// Waits until the running download of `id` has passed `bytes`.
bool passes(state::AppState& state, const std::string& id, std::uint64_t bytes) {
    return ov::test::eventually([&] {
        // There is no progress before the download is registered or after it ends, so the value is
        // tested first. Its first number counts the VAD file's bytes together with the model's.
        auto p = download_progress_of(state.downloads, id);
        return p && p->first > bytes;
    });
}

TEST_F(Download, CancelKeepsThePartAndTheNextDownloadResumesIt) {
    hub_.mode = HubMode::slow;
    // The VAD file is served at full speed, so the slow mode stretches just the model's transfer.
    hub_.normal_suffix = vad_.file.file;
    auto running = std::async(std::launch::async, [&] { return download("base"); });
    // Progress counts both files, so passing the VAD size plus 8192 means that more than two 4 KiB
    // pieces of the model have arrived. The cancel therefore lands inside the model's transfer.
    ASSERT_TRUE(passes(*state_, "base", vad_.file.size + 8192));
    EXPECT_TRUE(cancel_download(*state_, "base"));
    // Waiting for the result first makes sure the download has ended before the part is measured.
    EXPECT_EQ(running.get(), "download_canceled");
    EXPECT_TRUE(model_installed(state_->models_dir, vad_.file));
    auto have = fs::file_size(part_of("base"));
    EXPECT_GE(have, 8192u);

    hub_.mode = HubMode::normal;
    EXPECT_EQ(download("base"), "");
    EXPECT_TRUE(read(path_of("base")) == files_["base"].content);
    EXPECT_EQ(hub_.requests().back().range, "bytes=" + std::to_string(have) + "-");
    // Records come in the order the downloads ended, so the first is the canceled one and the
    // resumed one follows.
    EXPECT_EQ(usage_events("model_downloaded")[0]["result"], "download_canceled");
}

TEST_F(Download, ASecondDownloadOfTheSameModelIsBusy) {
    hub_.mode = HubMode::slow;
    hub_.slow_ms = 2;
    auto first = std::async(std::launch::async, [&] { return download("small"); });
    // The second call must not start before the first is registered and receiving, or either of
    // them could be the one refused.
    ASSERT_TRUE(passes(*state_, "small", 0));
    EventRecorder events;
    EXPECT_EQ(download("small"), "download_busy");
    // The recorder starts after the first download's opening event, and the count is read before
    // waiting for that download, whose closing event would raise it.
    EXPECT_EQ(events.count("models-changed"), 2);
    EXPECT_EQ(first.get(), "");
    EXPECT_TRUE(read(path_of("small")) == files_["small"].content);
    auto usage = usage_events("model_downloaded");
    // The refused call ends first, so its record comes before the successful one.
    ASSERT_EQ(usage.size(), 2u);
    EXPECT_EQ(usage[0]["result"], "download_busy");
    EXPECT_EQ(usage[1]["result"], "ok");
}

TEST_F(Download, TwoModelsShareOneFetchOfTheVadFile) {
    // Slow pieces keep both downloads in progress at once, so both need the VAD file while it is
    // still missing.
    hub_.mode = HubMode::slow;
    hub_.slow_ms = 3;
    auto a = std::async(std::launch::async, [&] { return download("small"); });
    auto b = std::async(std::launch::async, [&] { return download("turbo"); });
    EXPECT_EQ(a.get(), "");
    EXPECT_EQ(b.get(), "");
    int vad_requests = 0;
    // Each comparison adds 1 or 0. Which of the two downloads makes the request is left open.
    for (const auto& r : hub_.requests()) vad_requests += r.path == ov::test::hub_path(vad_.file);
    EXPECT_EQ(vad_requests, 1);
    EXPECT_TRUE(read(vad_path()) == vad_.content);
}

TEST_F(Download, ProgressIsThrottledAndCountsBothFiles) {
    hub_.mode = HubMode::slow;
    // The base file goes out in 13 pieces (twelve of 4096 bytes and one of 7), so it takes at
    // least 390 ms. That leaves room for several events at the spacing checked below.
    hub_.slow_ms = 30;
    std::vector<std::chrono::steady_clock::time_point> at;
    std::vector<json> payloads;
    std::mutex m;
    set_event_sink([&](std::optional<std::string>, std::string event, std::string payload) {
        if (event != "model-progress") return;
        // The sink may run on a thread other than the test's, so both vectors are filled under the
        // lock.
        std::lock_guard lock(m);
        at.push_back(std::chrono::steady_clock::now());
        payloads.push_back(json::parse(payload));
    });
    EXPECT_EQ(download("base"), "");
    // The sink refers to local variables, so it is removed before they go out of scope.
    set_event_sink({});
    ASSERT_GE(payloads.size(), 3u);
    for (std::size_t i = 1; i < at.size(); ++i) EXPECT_GE(at[i] - at[i - 1], 115ms);
    std::uint64_t total = files_["base"].file.size + vad_.file.size;
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        EXPECT_EQ(payloads[i]["id"], "base");
        EXPECT_EQ(payloads[i]["total"], total);
        // The last piece may arrive after the throttle's interval on a loaded machine, so an event
        // can report every byte received just before the download ends.
        EXPECT_LE(payloads[i]["done"].get<std::uint64_t>(), total);
        if (i) {
            // Strictly more each time: an event that brings no new bytes would fail here.
            EXPECT_GT(payloads[i]["done"], payloads[i - 1]["done"]);
        }
    }
    // The last event lies beyond the VAD file's size, so the count carried on into the model and
    // did not start over.
    EXPECT_GT(payloads.back()["done"].get<std::uint64_t>(), vad_.file.size);
}

// Fault pinned: progress went out only as body pieces arrived, so when the server paused after a
// quick burst the bar stayed behind the bytes already received until the next piece.
TEST_F(Download, ProgressCatchesUpWithTheBytesReceivedWhileTheServerPauses) {
    put(vad_path(), vad_.content);
    hub_.mode = HubMode::stall;  // half the file at once, then nothing until the test ends
    // The limit is far above the wait below, so the pause does not end as a timeout before
    // progress can catch up.
    options_.read_timeout = ov::test::scaled(std::chrono::milliseconds(60s));
    std::vector<json> payloads;
    std::mutex m;
    set_event_sink([&](std::optional<std::string>, std::string event, std::string payload) {
        if (event != "model-progress") return;
        std::lock_guard lock(m);
        payloads.push_back(json::parse(payload));
    });
    auto running = std::async(std::launch::async, [&] { return download("base"); });
    // The installed VAD file counts as done from the start. The halving rounds down just as the
    // hub's does: 49159 / 2 = 24579.
    const std::uint64_t received = vad_.file.size + files_["base"].file.size / 2;
    const bool caught_up = ov::test::eventually([&] {
        std::lock_guard lock(m);
        return !payloads.empty() && payloads.back()["done"].get<std::uint64_t>() == received;
    });
    // The hub holds the transfer open, so the download has to be canceled before its result is
    // awaited. The outcome of the wait is checked after that, so a failure still ends the thread
    // and removes the sink.
    EXPECT_TRUE(cancel_download(*state_, "base"));
    EXPECT_EQ(running.get(), "download_canceled");
    set_event_sink({});
    EXPECT_TRUE(caught_up) << "no event reported the " << received << " bytes received before the pause";
}

TEST_F(Download, AChosenInstalledModelStaysCurrent) {
    // The choice holds because its file is installed as well; a stored choice without its file
    // would not be the current model.
    put(path_of("small"), files_["small"].content);
    {
        auto db = state_->db.lock();
        state::put_setting(*db, "model", json("small"));
    }
    EventRecorder events;
    EXPECT_EQ(download("turbo"), "");
    EXPECT_EQ(setting("model"), "small");
    EXPECT_EQ(events.count("settings-changed"), 0);
}

TEST_F(Download, DownloadingTheCurrentModelAgainStoresIt) {
    // No choice is stored here: base is current merely because it is installed. Downloading it
    // turns that into a stored setting, announced once.
    put(path_of("base"), files_["base"].content);
    EventRecorder events;
    EXPECT_EQ(download("base"), "");
    EXPECT_EQ(setting("model"), "base");
    EXPECT_EQ(events.count("settings-changed"), 1);
}

TEST(ReasonPhrase, StandardPhrasesAndTheUnknownMarker) {
    EXPECT_EQ(http_reason_phrase(404), "Not Found");
    EXPECT_EQ(http_reason_phrase(503), "Service Unavailable");
    // A code without a standard phrase gives a fixed marker, the same text that the failure case
    // for status 599 expects in its message.
    EXPECT_EQ(http_reason_phrase(299), "<unknown status code>");
}

}  // namespace
}  // namespace ov::models
