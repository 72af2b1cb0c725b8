/*
 * Lists an archive only when two readers agree on it: our own walk supplies the entries, and
 * libzip has to confirm them. On a refusal `valid` stays false, `entries` stays empty and `error`
 * says why.
 */
#include "zip_archive/central_directory.h"

#include "central_directory_walk.h"
#include "libzip_listing.h"

namespace zip_archive {
namespace {

constexpr std::uint32_t kDosFolderAttribute = 0x10;

} // namespace

bool Entry::encrypted() const {
    // The AES method counts as encrypted even with the flag clear.
    return (flags & kFlagEncrypted) != 0 || method == kMethodAes;
}

bool Entry::is_folder() const {
    return (!name.empty() && (name.back() == '/' || name.back() == '\\')) ||
           (external_attributes & kDosFolderAttribute) != 0;
}

CentralDirectory read_central_directory(const ArchiveBytes& archive) {
    CentralDirectory result;
    auto walked = walk_central_directory(archive, result.error);
    if (!walked || !libzip_agrees(archive, *walked, result.error)) {
        return result;
    }
    result.valid = true;
    result.entries = std::move(*walked);
    return result;
}

} // namespace zip_archive
