#include "zip_archive/central_directory.h"

#include "central_directory_walk.h"
#include "libzip_listing.h"

namespace zip_archive {
namespace {

constexpr std::uint16_t kMethodAes = 99;
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint32_t kDosFolderAttribute = 0x10;

// libzip reports an AES entry by the method inside the encryption; the record says 99.
bool same_entry(const Entry& walked, const LibzipEntry& listed) {
    if (walked.name != listed.name || walked.compressed_size != listed.compressed_size ||
        walked.uncompressed_size != listed.uncompressed_size || walked.encrypted() != listed.encrypted) {
        return false;
    }
    return walked.method == kMethodAes || walked.method == listed.method;
}

} // namespace

bool Entry::encrypted() const {
    return (flags & kFlagEncrypted) != 0 || method == kMethodAes;
}

bool Entry::is_folder() const {
    return (!name.empty() && (name.back() == '/' || name.back() == '\\')) ||
           (external_attributes & kDosFolderAttribute) != 0;
}

CentralDirectory read_central_directory(std::span<const std::uint8_t> archive) {
    CentralDirectory result;
    auto listed = list_with_libzip(archive, result.error);
    if (!listed) {
        return result;
    }
    auto walked = walk_central_directory(archive, result.error);
    if (!walked) {
        return result;
    }
    if (walked->size() != listed->size()) {
        result.error = "libzip lists " + std::to_string(listed->size()) + " entries where the directory holds " +
                       std::to_string(walked->size());
        return result;
    }
    for (std::size_t index = 0; index < walked->size(); ++index) {
        if (!same_entry((*walked)[index], (*listed)[index])) {
            result.error = "libzip reads entry " + std::to_string(index) + " differently";
            return result;
        }
    }
    result.valid = true;
    result.entries = std::move(*walked);
    return result;
}

} // namespace zip_archive
