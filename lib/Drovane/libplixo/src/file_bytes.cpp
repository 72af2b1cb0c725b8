#include "plixo/file_bytes.h"

#include "platform/safe_file.h"

#include <fstream>
#include <system_error>

namespace plixo {

FileReadResult read_whole_file(const std::filesystem::path& path, std::uintmax_t max_size) {
    FileReadResult result;
    std::error_code kind_error;
    if (std::filesystem::is_directory(path, kind_error)) {
        // Opening a folder as a stream may succeed and then read as empty; it is no file.
        return result;
    }
    std::ifstream in(path, std::ios::binary | std::ios::in);
    if (!in.is_open()) {
        std::error_code ec;
        const bool exists = std::filesystem::exists(path, ec);
        result.status = (!exists && (!ec || ec == std::errc::no_such_file_or_directory)) ? FileReadStatus::Missing
                                                                                         : FileReadStatus::Failed;
        return result;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) {
        return result;
    }
    if (static_cast<std::uintmax_t>(size) > max_size) {
        result.status = FileReadStatus::TooLarge;
        return result;
    }
    in.seekg(0, std::ios::beg);
    result.bytes.resize(static_cast<std::size_t>(size));
    if (size > 0 && !in.read(reinterpret_cast<char*>(result.bytes.data()), size)) {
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
        std::ofstream out = platform::open_staging_output(path, std::ios::binary);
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
