#include "platform/safe_file.h"

#include <system_error>

#include "platform/file_sync.h"
#include "platform/read_only_file.h"

namespace platform {
namespace {

std::filesystem::path with_suffix(const std::filesystem::path& path, const char* suffix) {
    std::filesystem::path result = path;
    result += suffix;
    return result;
}

// Copies the current file to ".bak" and flushes the copy. A file that is absent, cannot be
// queried, or is empty is not backed up: an empty file is what a torn write of an older
// version leaves behind, and the ".bak" then holds the last good contents, which must stay.
bool back_up_current_file(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) {
        return true;
    }
    if (std::filesystem::is_regular_file(status) && std::filesystem::file_size(path, ec) == 0 && !ec) {
        return true;
    }
    const auto bak = backup_path(path);
    if (copy_file_over(path, bak)) {
        return false;
    }
    return !sync_file(bak);
}

} // namespace

std::filesystem::path staging_path(const std::filesystem::path& path) {
    return with_suffix(path, ".temp");
}

std::filesystem::path backup_path(const std::filesystem::path& path) {
    return with_suffix(path, ".bak");
}

bool install_staged_file(const std::filesystem::path& staged, const std::filesystem::path& path) {
    if (sync_file(staged)) {
        return false;
    }
    if (replace_file(staged, path)) {
        return false;
    }
    // The new contents are in place once the rename is done. Some file systems cannot flush a
    // folder; that only weakens durability against power loss and is not worth failing a
    // write whose result is already visible.
    (void)sync_folder(path.parent_path());
    return true;
}

std::ofstream open_staging_output(const std::filesystem::path& path) {
    return std::ofstream(staging_path(path), std::ios::binary | std::ios::out | std::ios::trunc);
}

bool commit_staged_output(const std::filesystem::path& path) {
    const auto temp = staging_path(path);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(temp, ec)) {
        return false;
    }
    if (!back_up_current_file(path)) {
        return false;
    }
    return install_staged_file(temp, path);
}

InputFile open_replaced_input(const std::filesystem::path& path) {
    FileReadResult read = read_whole_file(path);
    if (read.status != FileReadStatus::Read) {
        return {};
    }
    return InputFile(std::string(read.bytes.begin(), read.bytes.end()));
}

InputFile open_input_with_fallback(const std::filesystem::path& path) {
    InputFile file = open_replaced_input(path);
    if (file.is_open() && file.size() != 0) {
        return file;
    }
    InputFile fallback = open_replaced_input(backup_path(path));
    if (fallback.is_open() || !file.is_open()) {
        return fallback;
    }
    return file;
}

InputFile open_fallback_input(const std::filesystem::path& path) {
    return open_replaced_input(backup_path(path));
}

} // namespace platform
