// Safe unpacking of update packages with libarchive: a first pass checks every name and resolves
// every link through the whole tree the package makes, before anything is written; libarchive's
// own guards refuse writing through links as well.
#include "update/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/late_library.h"

// libarchive is opened the first time a package is unpacked (common/late_library.h).
// clang-format off
#define OV_ARCHIVE_FUNCTIONS(X)          \
    X(archive_entry_filetype)            \
    X(archive_entry_hardlink)            \
    X(archive_entry_pathname)            \
    X(archive_entry_perm)                \
    X(archive_entry_set_pathname)        \
    X(archive_entry_set_perm)            \
    X(archive_entry_size)                \
    X(archive_entry_symlink)             \
    X(archive_error_string)              \
    X(archive_read_data_block)           \
    X(archive_read_data_skip)            \
    X(archive_read_free)                 \
    X(archive_read_new)                  \
    X(archive_read_next_header)          \
    X(archive_read_open_filename)        \
    X(archive_read_support_filter_gzip)  \
    X(archive_read_support_format_tar)   \
    X(archive_write_close)               \
    X(archive_write_data_block)          \
    X(archive_write_disk_new)            \
    X(archive_write_disk_set_options)    \
    X(archive_write_finish_entry)        \
    X(archive_write_free)                \
    X(archive_write_header)
// clang-format on

namespace ov::update {
namespace {

struct ArchiveApi {
    OV_ARCHIVE_FUNCTIONS(OV_LATE_FUNCTION)
};

const Result<ArchiveApi>& archive_api() {
    static const Result<ArchiveApi> api = load_late_library<ArchiveApi>(
        "libarchive.so.13", [](LateSymbols& s, ArchiveApi& a) { OV_ARCHIVE_FUNCTIONS(OV_LATE_RESOLVE) });
    return api;
}

// The functions, once open_package has found the library.
const ArchiveApi& ar() { return *archive_api(); }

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
    void operator()(archive* a) const { ar().archive_read_free(a); }
};
struct WriteCloser {
    void operator()(archive* a) const { ar().archive_write_free(a); }
};

}  // namespace

UnpackedTree::UnpackedTree() { folders_.insert(""); }

namespace {

std::vector<std::string> components(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        auto slash = text.find('/');
        std::string_view part = text.substr(0, slash);
        if (!part.empty()) out.emplace_back(part);
        if (slash == std::string_view::npos) break;
        text.remove_prefix(slash + 1);
    }
    return out;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

}  // namespace

bool UnpackedTree::through_link(std::string_view entry) const {
    auto parts = components(entry);
    std::string path;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        path += (path.empty() ? "" : "/") + parts[i];
        if (links_.count(path)) return true;
    }
    return false;
}

void UnpackedTree::add(std::string_view entry, Kind kind, std::string_view target) {
    auto parts = components(entry);
    if (parts.empty()) return;
    std::string path;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        path += (path.empty() ? "" : "/") + parts[i];
        folders_.insert(path);  // made by the unpacking when the package does not list it
    }
    path = joined(parts);
    if (kind == Kind::folder) folders_.insert(path);
    if (kind == Kind::link) links_[path] = std::string(target);
}

bool UnpackedTree::link_stays_inside(std::string_view entry, std::string_view target) const {
    if (target.empty() || target.front() == '/') return false;
    auto where = components(entry);
    if (where.empty()) return false;
    where.pop_back();  // the link's own folder
    // Resolved as the system will resolve it: every name on the way must be a folder or a link,
    // which is followed; only the last part may be missing (a link that leads nowhere).
    std::set<std::string> own_folders;  // the link's folder and those above it, made for it if missing
    for (std::size_t i = 0; i <= where.size(); ++i)
        own_folders.insert(joined(std::vector<std::string>(where.begin(), where.begin() + static_cast<long>(i))));
    auto is_folder = [&](const std::string& p) { return folders_.count(p) > 0 || own_folders.count(p) > 0; };
    std::vector<std::string> stack = where;
    std::vector<std::string> pending;
    for (auto& p : components(target)) pending.push_back(std::move(p));
    std::reverse(pending.begin(), pending.end());  // the next part is at the back
    int hops = 0;
    while (!pending.empty()) {
        std::string part = std::move(pending.back());
        pending.pop_back();
        const bool last = pending.empty();
        if (part == ".") {
            if (!is_folder(joined(stack))) return false;
            continue;
        }
        if (part == "..") {
            if (stack.empty() || !is_folder(joined(stack))) return false;
            stack.pop_back();
            continue;
        }
        stack.push_back(part);
        const std::string path = joined(stack);
        if (auto link = links_.find(path); link != links_.end()) {
            if (++hops > kMaxLinkHops) return false;
            if (link->second.empty() || link->second.front() == '/') return false;
            stack.pop_back();
            auto more = components(link->second);
            for (auto it = more.rbegin(); it != more.rend(); ++it) pending.push_back(*it);
            continue;
        }
        if (!last && !is_folder(path)) return false;
    }
    return true;
}

namespace {

using Reader = std::unique_ptr<archive, ReadCloser>;

Result<Reader> open_package(const std::filesystem::path& archive_path) {
    if (const auto& api = archive_api(); !api) return Error(std::string(kUnpackFailed), api.error().detail);
    Reader in(ar().archive_read_new());
    ar().archive_read_support_filter_gzip(in.get());
    ar().archive_read_support_format_tar(in.get());
    if (ar().archive_read_open_filename(in.get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK)
        return refused(std::string("cannot open the package: ") + ar().archive_error_string(in.get()));
    return in;
}

// The name of an entry inside the top folder ("" for the folder itself), or why it is refused.
Result<std::string> inner_name(archive_entry* entry, std::string_view top) {
    const char* raw_name = ar().archive_entry_pathname(entry);
    if (!raw_name) return refused("an entry has no name");
    std::string_view name = raw_name;
    auto parts = parts_of(name);
    if (!parts) return refused("unsafe name \"" + std::string(name) + "\"");
    if (parts->empty() || (*parts)[0] != top)
        return refused("\"" + std::string(name) + "\" is outside the folder " + std::string(top));
    std::string inner;
    for (std::size_t i = 1; i < parts->size(); ++i) inner += (inner.empty() ? "" : "/") + std::string((*parts)[i]);
    return inner;
}

// The first pass: every entry's name, kind and size, and every link resolved through the whole
// tree the package makes (so the order of the entries does not matter), before anything is written.
Result<void> check_entries(const std::filesystem::path& archive_path, std::string_view top) {
    auto in = open_package(archive_path);
    if (!in) return in.error();
    UnpackedTree tree;
    std::vector<std::pair<std::string, std::string>> links;  // name, target
    std::vector<std::string> names;
    std::uint64_t total = 0;
    archive_entry* entry = nullptr;
    for (;;) {
        int rc = ar().archive_read_next_header(in->get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        if (rc != ARCHIVE_OK)
            return refused(std::string("the package is damaged: ") + ar().archive_error_string(in->get()));
        if (names.size() + 1 > kMaxEntries) return refused("too many entries");
        auto inner = inner_name(entry, top);
        if (!inner) return inner.error();
        const std::string name = ar().archive_entry_pathname(entry);
        if (ar().archive_entry_hardlink(entry)) return refused("hard link \"" + name + "\"");
        const auto type = ar().archive_entry_filetype(entry);
        if (inner->empty()) {
            if (type != AE_IFDIR) return refused("the top entry is not a folder");
            continue;
        }
        if (type == AE_IFLNK) {
            const char* target = ar().archive_entry_symlink(entry);
            if (!target || !*target) return refused("link \"" + name + "\" has no target");
            tree.add(*inner, UnpackedTree::Kind::link, target);
            links.emplace_back(*inner, target);
        } else if (type == AE_IFREG) {
            if (ar().archive_entry_size(entry) < 0) return refused("an entry has no size");
            total += static_cast<std::uint64_t>(ar().archive_entry_size(entry));
            if (total > kMaxUnpackedBytes) return refused("the package unpacks too large");
            tree.add(*inner, UnpackedTree::Kind::file);
        } else if (type == AE_IFDIR) {
            tree.add(*inner, UnpackedTree::Kind::folder);
        } else {
            return refused("\"" + name + "\" is not a file, folder or link");
        }
        names.push_back(*inner);
        if (ar().archive_read_data_skip(in->get()) != ARCHIVE_OK)
            return refused(std::string("the package is damaged: ") + ar().archive_error_string(in->get()));
    }
    for (const auto& n : names)
        if (tree.through_link(n)) return refused("\"" + std::string(top) + "/" + n + "\" goes through a link");
    for (const auto& [n, target] : links)
        if (!tree.link_stays_inside(n, target))
            return refused("link \"" + std::string(top) + "/" + n + "\" leads out of the folder");
    return {};
}

}  // namespace

Result<void> unpack_package(const std::filesystem::path& archive_path, std::string_view top,
                            const std::filesystem::path& into) {
    if (auto checked = check_entries(archive_path, top); !checked) return checked.error();
    auto in = open_package(archive_path);
    if (!in) return in.error();
    if (::mkdir(into.c_str(), 0755) != 0) return Error(std::string(kUnpackFailed), "cannot create the folder");

    std::unique_ptr<archive, WriteCloser> out(ar().archive_write_disk_new());
    // Names were checked to be relative above; the destinations are absolute by construction.
    ar().archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                       ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);
    archive_entry* entry = nullptr;
    for (;;) {
        int rc = ar().archive_read_next_header(in->get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        if (rc != ARCHIVE_OK)
            return refused(std::string("the package is damaged: ") + ar().archive_error_string(in->get()));
        // The same entries as checked (the file is ours and verified); checked again all the same.
        auto inner = inner_name(entry, top);
        if (!inner) return inner.error();
        if (inner->empty()) continue;  // the folder itself is `into`
        const auto type = ar().archive_entry_filetype(entry);
        if (ar().archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK))
            return refused("the package changed while it was unpacked");
        const std::string dest = (into / *inner).string();
        ar().archive_entry_set_pathname(entry, dest.c_str());
        // No set-id bits and nothing writable by others, whatever the package says.
        ar().archive_entry_set_perm(entry, ar().archive_entry_perm(entry) & 0755);
        if (ar().archive_write_header(out.get(), entry) != ARCHIVE_OK)
            return Error(std::string(kUnpackFailed), std::string(ar().archive_error_string(out.get())));
        if (type == AE_IFREG) {
            const void* buf = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                int r = ar().archive_read_data_block(in->get(), &buf, &size, &offset);
                if (r == ARCHIVE_EOF) break;
                if (r != ARCHIVE_OK)
                    return refused(std::string("the package is damaged: ") + ar().archive_error_string(in->get()));
                if (ar().archive_write_data_block(out.get(), buf, size, offset) != ARCHIVE_OK)
                    return Error(std::string(kUnpackFailed), std::string(ar().archive_error_string(out.get())));
            }
        }
        if (ar().archive_write_finish_entry(out.get()) != ARCHIVE_OK)
            return Error(std::string(kUnpackFailed), std::string(ar().archive_error_string(out.get())));
    }
    if (ar().archive_write_close(out.get()) != ARCHIVE_OK)
        return Error(std::string(kUnpackFailed), std::string(ar().archive_error_string(out.get())));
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
