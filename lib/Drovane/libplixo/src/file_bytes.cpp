#include "plixo/file_bytes.h"

#include "platform/read_only_file.h"
#include "platform/safe_file.h"

#include <cerrno>
#include <fstream>
#include <system_error>

namespace plixo {

FileReadResult read_whole_file(const std::filesystem::path& path, std::uintmax_t max_size) {
    FileReadResult result;
    // Regular files only: a folder reads as nothing, and a FIFO or a device could keep the
    // reader waiting (or reading) for ever.
    platform::FileOpenResult opened;
    const platform::ReadOnlyFile file = platform::ReadOnlyFile::open(path, opened);
    if (!file.is_open()) {
        if (opened.failed_step == platform::FileOpenStep::Open && (opened.error == ENOENT || opened.error == ENOTDIR)) {
            result.status = FileReadStatus::Missing;
        }
        return result;
    }
    if (file.size() > max_size) {
        result.status = FileReadStatus::TooLarge;
        return result;
    }
    result.bytes.resize(static_cast<std::size_t>(file.size()));
    if (!file.read_at(0, result.bytes)) {
        result.bytes.clear();
        return result;
    }
    result.status = FileReadStatus::Read;
    return result;
}

std::vector<std::uint8_t> read_file_bytes(const std::filesystem::path& path) {
    return read_whole_file(path).bytes;
}

bool write_file_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    const auto staged = platform::staging_path(path);
    bool written;
    {
        std::ofstream out = platform::open_staging_output(path);
        if (!out.is_open()) {
            return false;
        }
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        written = static_cast<bool>(out);
    }
    if (written && platform::install_staged_file(staged, path)) {
        return true;
    }
    // A partial image is of no use to anyone; do not leave it lying next to the real file.
    std::error_code ec;
    std::filesystem::remove(staged, ec);
    return false;
}

} // namespace plixo
