#pragma once
// The updater facility: built from the configuration, it checks the feed, downloads a newer
// release's package to a file and verifies its signature, and installs it (verifies again,
// unpacks beside the running version, switches `current`). All network work goes through ov::net.
//
// It fails closed: without a configured public key it cannot be built, so no update is ever
// fetched; a package is only accepted when its signature is good under that key and, with
// require_signed_version, its trusted comment names the version the feed announced.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "update/feed.h"
#include "update/install_dir.h"
#include "update/minisign.h"

namespace ov::update {

inline constexpr std::string_view kNoUpdateKey = "no_update_key";
inline constexpr std::string_view kInsecureEndpoint = "insecure_endpoint";

struct UpdaterOptions {
    std::vector<std::string> endpoints;  // feed addresses, tried in order
    std::string pubkey;                  // as configured; empty: none (every update refused)
    bool require_signed_version = true;
    std::string current_version;  // the running program's, "x.y.z"
    Result<InstallLayout> layout = Error(std::string(kNotInstalled), "unknown");
    std::string ca_file;  // tests: trust this authority instead of the system's
};

// A newer release the check found (the pending update).
struct UpdateHandle {
    Release release;
};

// A downloaded, verified package on disk; the file goes away with the last copy of the handle.
class PackageFile {
public:
    explicit PackageFile(std::filesystem::path path) : path_(std::move(path)) {}
    ~PackageFile();
    PackageFile(const PackageFile&) = delete;
    PackageFile& operator=(const PackageFile&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};
using Package = std::shared_ptr<PackageFile>;

// Chunk callback of a download: the bytes of this chunk and the announced total (0: unknown).
using ChunkFn = std::function<void(std::uint64_t chunk, std::uint64_t total)>;

class Updater {
public:
    // Any thread. Fails before any network use: no key ("no_update_key"), a bad key, not the
    // installed program ("not_installed"), no endpoint, or an endpoint that is not https
    // ("insecure_endpoint"). `endpoint` replaces the configured list when given.
    static Result<Updater> build(const UpdaterOptions& options, std::optional<std::string> endpoint = std::nullopt);

    // The calling thread; blocks on the network. None: nothing newer than the running version.
    Result<std::optional<UpdateHandle>> check() const;
    // Downloads the package to a private file and verifies it. Calls `on_chunk` per chunk.
    Result<Package> download(const UpdateHandle& update, const ChunkFn& on_chunk) const;
    // Verifies the package again and installs it; returns the new program's path.
    Result<std::filesystem::path> install(const UpdateHandle& update, const Package& package,
                                          const std::function<void(InstallStage)>& on_stage = {}) const;

    const InstallLayout& layout() const { return layout_; }
    const std::string& current_version() const { return options_.current_version; }

private:
    Result<void> verify(const UpdateHandle& update, const std::filesystem::path& file) const;

    UpdaterOptions options_;
    PublicKey key_;
    InstallLayout layout_;
};

}  // namespace ov::update
