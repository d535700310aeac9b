#pragma once
// Unpacking an update package: a gzip-compressed tar of one folder named after the version. Only
// folders, regular files and symbolic links that stay inside the folder are accepted; absolute
// names, "..", hard links, device files and links that lead out refuse the whole package.

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "common/result.h"

namespace ov::update {

inline constexpr std::string_view kBadPackage = "bad_package";      // refused content
inline constexpr std::string_view kUnpackFailed = "unpack_failed";  // the disk refused (full, ...)

inline constexpr std::uint64_t kMaxUnpackedBytes = 2ull * 1024 * 1024 * 1024;
inline constexpr std::size_t kMaxEntries = 100000;

// Any thread. Unpacks the top folder `top` of `archive` into `into`, which must not exist yet and
// is created. On failure `into` may hold a part of the package; the caller removes it.
Result<void> unpack_package(const std::filesystem::path& archive, std::string_view top,
                            const std::filesystem::path& into);

inline constexpr int kMaxLinkHops = 40;

// The tree of names a package makes (relative to its folder), to tell where a link really leads:
// a link may point through other links. Any thread, one owner.
class UnpackedTree {
public:
    enum class Kind { file, folder, link };
    UnpackedTree();
    void add(std::string_view entry, Kind kind, std::string_view target = {});
    // Whether a link at `entry` pointing to `target` stays inside the folder, resolved through
    // the links and folders added. Refused as well: a way through a name that is not a folder or
    // a link, and chains longer than kMaxLinkHops.
    bool link_stays_inside(std::string_view entry, std::string_view target) const;
    // Whether a folder on the way to `entry` is a link (the entry would be written through it).
    bool through_link(std::string_view entry) const;

private:
    std::set<std::string> folders_;
    std::map<std::string, std::string> links_;
};

}  // namespace ov::update
