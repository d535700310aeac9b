// Safe unpacking of update packages with libarchive: names and links are checked before anything
// is written, and libarchive's own guards refuse writing through links.
#include "update/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ov::update {
namespace {

// The parts of a relative name; none when it is absolute, empty, or holds "..".
std::optional<std::vector<std::string_view>> parts_of(std::string_view name) {
    if (name.empty() || name.front() == '/') return std::nullopt;
    std::vector<std::string_view> parts;
    while (!name.empty()) {
        auto slash = name.find('/');
        std::string_view part = name.substr(0, slash);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") parts.push_back(part);
        if (slash == std::string_view::npos) break;
        name.remove_prefix(slash + 1);
    }
    return parts;
}

Error refused(std::string detail) { return Error(std::string(kBadPackage), std::move(detail)); }

struct ReadCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteCloser {
    void operator()(archive* a) const { archive_write_free(a); }
};

}  // namespace

bool link_stays_inside(std::string_view entry, std::string_view target) {
    if (target.empty() || target.front() == '/') return false;
    auto where = parts_of(entry);
    if (!where || where->empty()) return false;
    where->pop_back();  // the link's own folder
    std::size_t depth = where->size();
    while (!target.empty()) {
        auto slash = target.find('/');
        std::string_view part = target.substr(0, slash);
        if (part == "..") {
            if (depth == 0) return false;
            --depth;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        if (slash == std::string_view::npos) break;
        target.remove_prefix(slash + 1);
    }
    return true;
}

Result<void> unpack_package(const std::filesystem::path& archive_path, std::string_view top,
                            const std::filesystem::path& into) {
    std::unique_ptr<archive, ReadCloser> in(archive_read_new());
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    if (archive_read_open_filename(in.get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK)
        return refused(std::string("cannot open the package: ") + archive_error_string(in.get()));
    if (::mkdir(into.c_str(), 0755) != 0) return Error(std::string(kUnpackFailed), "cannot create the folder");

    std::unique_ptr<archive, WriteCloser> out(archive_write_disk_new());
    // Names were checked to be relative above; the destinations are absolute by construction.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                  ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);
    std::uint64_t total = 0;
    std::size_t entries = 0;
    archive_entry* entry = nullptr;
    for (;;) {
        int rc = archive_read_next_header(in.get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        if (rc != ARCHIVE_OK) return refused(std::string("the package is damaged: ") + archive_error_string(in.get()));
        if (++entries > kMaxEntries) return refused("too many entries");
        const char* raw_name = archive_entry_pathname(entry);
        if (!raw_name) return refused("an entry has no name");
        std::string_view name = raw_name;
        auto parts = parts_of(name);
        if (!parts) return refused("unsafe name \"" + std::string(name) + "\"");
        if (parts->empty() || (*parts)[0] != top)
            return refused("\"" + std::string(name) + "\" is outside the folder " + std::string(top));
        std::string inner;
        for (std::size_t i = 1; i < parts->size(); ++i) inner += (inner.empty() ? "" : "/") + std::string((*parts)[i]);
        if (archive_entry_hardlink(entry)) return refused("hard link \"" + std::string(name) + "\"");
        const auto type = archive_entry_filetype(entry);
        if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (inner.empty() || !target || !link_stays_inside(inner, target))
                return refused("link \"" + std::string(name) + "\" leads out of the folder");
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return refused("\"" + std::string(name) + "\" is not a file, folder or link");
        }
        if (inner.empty()) {
            if (type != AE_IFDIR) return refused("the top entry is not a folder");
            continue;  // the folder itself is `into`
        }
        if (type == AE_IFREG) {
            if (archive_entry_size(entry) < 0) return refused("an entry has no size");
            total += static_cast<std::uint64_t>(archive_entry_size(entry));
            if (total > kMaxUnpackedBytes) return refused("the package unpacks too large");
        }
        const std::string dest = (into / inner).string();
        archive_entry_set_pathname(entry, dest.c_str());
        // No set-id bits and nothing writable by others, whatever the package says.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
            return Error(std::string(kUnpackFailed), std::string(archive_error_string(out.get())));
        if (type == AE_IFREG) {
            const void* buf = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                int r = archive_read_data_block(in.get(), &buf, &size, &offset);
                if (r == ARCHIVE_EOF) break;
                if (r != ARCHIVE_OK)
                    return refused(std::string("the package is damaged: ") + archive_error_string(in.get()));
                if (archive_write_data_block(out.get(), buf, size, offset) != ARCHIVE_OK)
                    return Error(std::string(kUnpackFailed), std::string(archive_error_string(out.get())));
            }
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
            return Error(std::string(kUnpackFailed), std::string(archive_error_string(out.get())));
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK)
        return Error(std::string(kUnpackFailed), std::string(archive_error_string(out.get())));
    // Everything on disk before the folder is given its real name.
    int dir = ::open(into.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        const bool synced = ::syncfs(dir) == 0;
        ::close(dir);
        if (!synced) return Error(std::string(kUnpackFailed), "the disk did not take the files");
    }
    return {};
}

}  // namespace ov::update
