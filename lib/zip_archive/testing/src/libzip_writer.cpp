/*
 * Builds an archive through libzip: opens it truncated, queues folders and files in order, and
 * lets zip_close compress and write everything. Any failure along the way discards the archive and
 * throws.
 */
#include "zip_archive/testing/libzip_writer.h"

#include <zip.h>

#include <stdexcept>

namespace zip_archive::testing {

void write_with_libzip(const std::filesystem::path& path, const std::vector<LibzipFile>& files) {
    int error = 0;
    zip_t* archive =
        zip_open(reinterpret_cast<const char*>(path.u8string().c_str()), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        throw std::runtime_error("zip_open failed for " + path.string());
    }
    // Takes the message before zip_discard frees the archive that holds it. It always throws, so
    // the code after a call to it never runs with a dead handle.
    const auto fail = [&](const std::string& what) {
        const std::string message = what + ": " + zip_strerror(archive);
        zip_discard(archive);
        throw std::runtime_error(message);
    };
    for (const LibzipFile& file : files) {
        if (!file.name.empty() && file.name.back() == '/') {
            if (zip_dir_add(archive, file.name.c_str(), ZIP_FL_ENC_UTF_8) < 0) {
                fail("zip_dir_add " + file.name);
            }
            continue;
        }
        // libzip reads the bytes only at zip_close; `files` outlives that.
        zip_source_t* source = zip_source_buffer(archive, file.content.data(), file.content.size(), 0);
        if (source == nullptr) {
            fail("zip_source_buffer " + file.name);
        }
        const zip_int64_t index = zip_file_add(archive, file.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // libzip takes over the source only when zip_file_add succeeds; until then it must be
            // freed here.
            zip_source_free(source);
            fail("zip_file_add " + file.name);
        }
        if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), file.method, 0) != 0) {
            fail("zip_set_file_compression " + file.name);
        }
    }
    // A failed zip_close leaves the archive open, so `fail` can still read its error and discard
    // it.
    if (zip_close(archive) != 0) {
        fail("zip_close " + path.string());
    }
}

} // namespace zip_archive::testing
