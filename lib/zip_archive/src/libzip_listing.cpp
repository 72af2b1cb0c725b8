#include "libzip_listing.h"

#include <zip.h>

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

} // namespace

std::optional<std::vector<LibzipEntry>> list_with_libzip(std::span<const std::uint8_t> archive, std::string& error) {
    ZipError status;
    // A buffer source without a free function reads the caller's bytes where they are.
    zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &status.error);
    if (source == nullptr) {
        error = zip_error_strerror(&status.error);
        return std::nullopt;
    }
    std::unique_ptr<zip_t, DiscardArchive> zip(zip_open_from_source(source, ZIP_RDONLY, &status.error));
    if (!zip) {
        zip_source_free(source);
        error = zip_error_strerror(&status.error);
        return std::nullopt;
    }
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    if (count < 0) {
        error = zip_strerror(zip.get());
        return std::nullopt;
    }
    constexpr zip_uint64_t kNeeded =
        ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
    std::vector<LibzipEntry> entries;
    entries.reserve(static_cast<std::size_t>(count));
    for (zip_int64_t index = 0; index < count; ++index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(zip.get(), static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW, &stat) != 0 ||
            (stat.valid & kNeeded) != kNeeded) {
            error = "entry " + std::to_string(index) + " cannot be read: " + zip_strerror(zip.get());
            return std::nullopt;
        }
        entries.push_back(
            {stat.name, stat.comp_size, stat.size, stat.comp_method, stat.encryption_method != ZIP_EM_NONE});
    }
    return entries;
}

} // namespace zip_archive
