/*
 * Cross-checks our directory walk against libzip's listing of the same bytes and stops at the
 * first difference. libzip_agrees wraps the archive in a read-only source, opens it, compares the
 * entry counts and then the entries index by index, so the order matters as well as the content.
 * During all this libzip calls back into ArchiveSource, which answers from its own position and
 * error record.
 */
#include "libzip_listing.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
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

// Discarding closes the archive without writing anything and also releases the source it was
// opened from.
struct DiscardArchive {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

// The lengths are compared first so that memcmp stays inside both names. strlen stops at a zero
// byte, so a walked name of 3 bytes with a zero in the middle is compared as 3 against 1 and
// differs.
bool same_entry(const Entry& walked, const zip_stat_t& listed) {
    if (walked.name.size() != std::strlen(listed.name) ||
        std::memcmp(walked.name.data(), listed.name, walked.name.size()) != 0 ||
        walked.compressed_size != listed.comp_size || walked.uncompressed_size != listed.size ||
        walked.encrypted() != (listed.encryption_method != ZIP_EM_NONE)) {
        return false;
    }
    return walked.method == kMethodAes || walked.method == listed.comp_method;
}

// libzip reads the archive through this source, so it sees exactly the bytes our walk sees and
// a file that fails a read fails libzip's read too.
class ArchiveSource {
public:
    explicit ArchiveSource(const ArchiveBytes& archive) : archive_(archive) { zip_error_init(&error_); }
    ~ArchiveSource() { zip_error_fini(&error_); }
    ArchiveSource(const ArchiveSource&) = delete;
    ArchiveSource& operator=(const ArchiveSource&) = delete;

    static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
        return static_cast<ArchiveSource*>(state)->serve(data, length, command);
    }

private:
    zip_int64_t serve(void* data, zip_uint64_t length, zip_source_cmd_t command) {
        switch (command) {
        case ZIP_SOURCE_OPEN:
            position_ = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            // Clamped to what is left; a count of 0 tells libzip the end is reached. At position
            // 900 of 1000, a request for 500 returns 100 and the next one 0. The subtraction
            // cannot wrap, since seeking refuses positions outside the archive.
            const zip_uint64_t count = std::min<zip_uint64_t>(length, archive_.size() - position_);
            if (!archive_.read(position_, {static_cast<std::uint8_t*>(data), static_cast<std::size_t>(count)})) {
                // Kept in error_ because libzip learns only of the failure from -1 and fetches the
                // reason with ZIP_SOURCE_ERROR.
                zip_error_set(&error_, ZIP_ER_READ, EIO);
                return -1;
            }
            position_ += count;
            return static_cast<zip_int64_t>(count);
        }
        // Nothing to release: the object belongs to libzip_agrees, and libzip holds just a pointer
        // to it.
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* stat = static_cast<zip_stat_t*>(data);
            zip_stat_init(stat);
            stat->size = archive_.size();
            stat->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&error_, data, length);
        case ZIP_SOURCE_SEEK: {
            const zip_int64_t position =
                zip_source_seek_compute_offset(position_, archive_.size(), data, length, &error_);
            if (position < 0) {
                return -1;
            }
            position_ = static_cast<zip_uint64_t>(position);
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return static_cast<zip_int64_t>(position_);
        case ZIP_SOURCE_SUPPORTS:
            // libzip goes by this list to know what the source can do, so it must match the cases
            // above. It names no write commands, and -1 ends the arguments.
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                                  ZIP_SOURCE_SUPPORTS, -1);
        default:
            zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }

    const ArchiveBytes& archive_;
    zip_uint64_t position_ = 0;
    zip_error_t error_;
};

} // namespace

bool libzip_agrees(const ArchiveBytes& archive, const std::vector<Entry>& walked, std::string& error) {
    ZipError status;
    // Declared before the zip handle so that it is destroyed after it: discarding the handle still
    // calls the callback with this object's address.
    ArchiveSource reader(archive);
    zip_source_t* source = zip_source_function_create(ArchiveSource::callback, &reader, &status.error);
    if (source == nullptr) {
        error = zip_error_strerror(&status.error);
        return false;
    }
    std::unique_ptr<zip_t, DiscardArchive> zip(zip_open_from_source(source, ZIP_RDONLY, &status.error));
    if (!zip) {
        // A successful open hands the source over to the zip handle, but after a failed one it is
        // still ours to free. Freeing it on the success path too would release it twice.
        zip_source_free(source);
        error = zip_error_strerror(&status.error);
        return false;
    }
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    // The sign is tested before the cast, which would turn -1 into a huge count. Equal counts also
    // make each index below valid in both lists.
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
        // Raw names keep libzip from converting non-ASCII ones, which would then differ from the
        // walked bytes. The mask demands all five fields, so same_entry does not compare a value
        // libzip left unset.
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
