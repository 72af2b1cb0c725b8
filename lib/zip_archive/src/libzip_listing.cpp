#include "libzip_listing.h"

#include <zip.h>

#include <cstring>
#include <memory>

namespace zip_archive {
namespace {

struct ZipError {
    zip_error_t error;
    ZipError() { zip_error_init(&error); }
    ~ZipError() { zip_error_fini(&error); }
    ZipError(const ZipError&) = delete;
    ZipError& operator=(const ZipError&) = delete;
};

struct DiscardArchive {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

bool same_entry(const Entry& walked, const zip_stat_t& listed) {
    if (walked.name.size() != std::strlen(listed.name) ||
        std::memcmp(walked.name.data(), listed.name, walked.name.size()) != 0 ||
        walked.compressed_size != listed.comp_size || walked.uncompressed_size != listed.size ||
        walked.encrypted() != (listed.encryption_method != ZIP_EM_NONE)) {
        return false;
    }
    return walked.method == kMethodAes || walked.method == listed.comp_method;
}

} // namespace

bool libzip_agrees(std::span<const std::uint8_t> archive, const std::vector<Entry>& walked, std::string& error) {
    ZipError status;
    // A buffer source without a free function reads the caller's bytes where they are.
    zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &status.error);
    if (source == nullptr) {
        error = zip_error_strerror(&status.error);
        return false;
    }
    std::unique_ptr<zip_t, DiscardArchive> zip(zip_open_from_source(source, ZIP_RDONLY, &status.error));
    if (!zip) {
        zip_source_free(source);
        error = zip_error_strerror(&status.error);
        return false;
    }
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    if (count < 0 || static_cast<std::uint64_t>(count) != walked.size()) {
        error = "libzip lists " + std::to_string(count) + " entries where the directory holds " +
                std::to_string(walked.size());
        return false;
    }
    constexpr zip_uint64_t kNeeded =
        ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
    for (std::size_t index = 0; index < walked.size(); ++index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(zip.get(), index, ZIP_FL_ENC_RAW, &stat) != 0 || (stat.valid & kNeeded) != kNeeded) {
            error = "entry " + std::to_string(index) + " cannot be read: " + zip_strerror(zip.get());
            return false;
        }
        if (!same_entry(walked[index], stat)) {
            error = "libzip reads entry " + std::to_string(index) + " differently";
            return false;
        }
    }
    return true;
}

} // namespace zip_archive
