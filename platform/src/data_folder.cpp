#include "platform/paths.h"

#include <system_error>

namespace platform {

std::filesystem::path choose_data_folder(const std::filesystem::path& program_folder, std::string_view folder_name) {
    std::error_code ec;
    const auto marker = std::filesystem::symlink_status(program_folder / "portable.txt", ec);
    if (!ec && std::filesystem::exists(marker)) {
        return program_folder;
    }
    if (auto base = local_app_data_folder()) {
        return *base / path_from_utf8(folder_name);
    }
    return {};
}

std::filesystem::path path_from_utf8(std::string_view utf8) {
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

} // namespace platform
