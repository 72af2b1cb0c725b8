#include "plixo/file_bytes.h"

#include "platform/safe_file.h"

#include <string_view>
#include <system_error>

namespace plixo {

std::vector<std::uint8_t> read_file_bytes(const std::filesystem::path& path) {
    return read_whole_file(path).bytes;
}

bool write_file_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    const auto staged = platform::staging_path(path);
    if (platform::write_staged_output(path, {reinterpret_cast<const char*>(bytes.data()), bytes.size()}) &&
        platform::install_staged_file(staged, path)) {
        return true;
    }
    // A partial image is of no use to anyone; do not leave it lying next to the real file.
    std::error_code ec;
    std::filesystem::remove(staged, ec);
    return false;
}

} // namespace plixo
