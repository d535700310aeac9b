#pragma once
// Unpacking an update package: a gzip-compressed tar of one folder named after the version. Only
// folders, regular files and symbolic links that stay inside the folder are accepted; absolute
// names, "..", hard links, device files and links that lead out refuse the whole package.

#include <cstdint>
#include <filesystem>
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

// Whether a link at `entry` (a relative name inside the folder) pointing to `target` stays inside.
bool link_stays_inside(std::string_view entry, std::string_view target);

}  // namespace ov::update
