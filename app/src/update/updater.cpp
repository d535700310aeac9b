// The updater facility over ov::net, minisign verification and the installed layout.
#include "update/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>

#include "net/http.h"

namespace ov::update {
namespace fs = std::filesystem;

// Finds, fetches, verifies and installs a release, with the settings that build() has checked
// once. check() turns a feed's answer into a handle, download() writes that release to a file and
// verifies it, and install() verifies the file again before it hands it to the layout code. The
// downloaded file belongs to a shared package object whose destructor deletes it, so dropping the
// last owner is the clean-up on success and failure alike.
PackageFile::~PackageFile() {
    std::error_code ec;
    // The error_code form does not throw on a file system error, such as a file already gone.
    fs::remove(path_, ec);
    fs::remove(path_.parent_path(), ec);  // the downloads folder, once empty
}

Result<Updater> Updater::build(const UpdaterOptions& options, std::optional<std::string> endpoint) {
    if (options.pubkey.empty())
        return Error(std::string(kNoUpdateKey), "this build has no public key for updates, so every update is refused");
    auto key = parse_public_key(options.pubkey);
    if (!key) return key.error();
    if (!options.layout) return options.layout.error();
    Updater u;
    u.options_ = options;
    // An override replaces the whole list rather than adding to it, and still has to pass the
    // https test below.
    if (endpoint) u.options_.endpoints = {*endpoint};
    if (u.options_.endpoints.empty()) return Error("no_endpoint", "no update feed address is configured");
    for (const auto& e : u.options_.endpoints)
        if (!is_https_address(e)) return Error(std::string(kInsecureEndpoint), "only https feed addresses are allowed");
    // check() dereferences the parsed running version without a test and relies on this.
    if (!parse_version(options.current_version)) return Error("bad_version", "the running version is not x.y.z");
    u.key_ = *key;
    u.layout_ = *options.layout;
    return u;
}

Result<std::optional<UpdateHandle>> Updater::check() const {
    Error last("unreachable", "no feed address");
    // Addresses are tried in order. A transport error or a status other than 200 and 204 moves on
    // to the next; a 204, or a body that does not parse, ends the search.
    for (const auto& endpoint : options_.endpoints) {
        net::Request req;
        req.url = endpoint;
        req.ca_file = options_.ca_file;
        req.max_body_bytes = kMaxFeedBytes;
        req.https_only = true;
        req.user_agent = "Orvanta/" + options_.current_version;
        auto res = net::perform(req);
        if (!res) {
            last = res.error();
            continue;
        }
        if (res->status == 204) return std::optional<UpdateHandle>{};
        if (res->status != 200) {
            last = Error("bad_status", "the feed answered " + std::to_string(res->status));
            continue;
        }
        auto release = parse_feed(res->body);
        if (!release) return release.error();
        // Equal counts as nothing new: running 1.4.0, a feed with 1.4.0 or 1.3.9 gives an empty
        // answer and 1.4.1 gives a handle.
        if (*parse_version(release->version) <= *parse_version(options_.current_version))
            return std::optional<UpdateHandle>{};
        return std::optional<UpdateHandle>{UpdateHandle{std::move(*release)}};
    }
    return last;
}

Result<void> Updater::verify(const UpdateHandle& update, const fs::path& file) const {
    auto sig = parse_signature(update.release.signature);
    if (!sig) return sig.error();
    // Ties the signature to the offered version: a package signed for 1.2.0 is refused when the
    // feed calls it 1.3.0, even though its bytes match the signature.
    if (options_.require_signed_version) {
        auto signed_for = signed_version(*sig);
        if (!signed_for || *signed_for != update.release.version)
            return Error(std::string(kForged), "the signature is not for version " + update.release.version);
    }
    return verify_file(key_, *sig, file);
}

Result<Package> Updater::download(const UpdateHandle& update, const ChunkFn& on_chunk) const {
    const fs::path dir = layout_.root / "downloads";
    std::error_code ec;
    fs::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0700);
    // The file is named by us, never by the feed.
    auto package = std::make_shared<PackageFile>(dir / (update.release.version + ".tar.gz"));
    // The package object exists already, so every return from here on deletes the file. O_TRUNC
    // drops what an earlier attempt left, and O_NOFOLLOW refuses a symbolic link under that name.
    int fd = ::open(package->path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Error("failed", "cannot create the download file");
    bool write_failed = false;
    const std::uint64_t total = update.release.size;
    net::Request req;
    req.url = update.release.url;
    req.ca_file = options_.ca_file;
    req.follow_redirects = true;
    req.https_only = true;  // as for the feed: a redirect to plain http is refused
    req.total_timeout = std::chrono::milliseconds(0);
    req.idle_timeout = std::chrono::milliseconds(60000);
    // Caps the body at the size the feed gave; the comparison after the transfer catches one that
    // is shorter.
    req.max_body_bytes = total;
    req.user_agent = "Orvanta/" + options_.current_version;
    req.on_start = [](long status) { return status == 200; };
    req.on_body = [&](std::string_view piece) {
        std::string_view rest = piece;
        while (!rest.empty()) {
            // write() may take only a part: of 16384 bytes it may accept 10000, and the loop goes
            // on with 6384. A result of 0 counts as a failure, as retrying could loop forever.
            ssize_t n = ::write(fd, rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                write_failed = true;
                return false;
            }
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        if (on_chunk) on_chunk(piece.size(), total);
        return true;
    };
    auto res = net::perform(req);
    // A delayed write error may show only at close, so its result counts too.
    const bool closed = ::close(fd) == 0;
    // Tested before the transfer's own result: on_body also stops the transfer when the disk
    // refuses, and that would otherwise read as "bad_status".
    if (write_failed || !closed) return Error("failed", "cannot write the download file (is the disk full?)");
    if (!res) {
        if (res.error().code == net::kStopped) return Error("bad_status", "the package could not be fetched");
        // The feed's address is https (checked when it was read): only a redirect can lead elsewhere.
        if (res.error().code == net::kFailed && res.error().detail == "Unsupported protocol")
            return Error(std::string(kInsecureEndpoint),
                         "the package address redirects to an address that is not https");
        return res.error();
    }
    if (res->body_bytes != total)
        return Error("bad_package",
                     "the package has " + std::to_string(res->body_bytes) + " bytes, not " + std::to_string(total));
    if (auto ok = verify(update, package->path()); !ok) return ok.error();
    return package;
}

Result<fs::path> Updater::install(const UpdateHandle& update, const Package& package,
                                  const std::function<void(InstallStage)>& on_stage) const {
    if (!package) return Error("no_update", "no package");
    // The file has been lying on disk since the download, perhaps for hours until the user was
    // idle, so its signature is checked again just before unpacking.
    if (auto ok = verify(update, package->path()); !ok) return ok.error();
    return install_version(layout_, update.release.version, options_.current_version, package->path(), on_stage);
}

}  // namespace ov::update
