#include "platform/safe_file.h"

#include <system_error>

#include "platform/file_sync.h"
#include "platform/paths.h"
#include "platform/read_only_file.h"

namespace platform {
namespace {

bool fail(CommitFailure* failure, const std::filesystem::path& file, std::error_code error) {
    if (failure != nullptr) {
        *failure = {file, error};
    }
    return false;
}

// Copies the current file to ".bak" and flushes the copy. A file that is absent, cannot be
// queried, or is empty is not backed up: an empty file is what a torn write of an older
// version leaves behind, and the ".bak" then holds the last good contents, which must stay.
bool back_up_current_file(const std::filesystem::path& path, CommitFailure* failure) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) {
        return true;
    }
    if (std::filesystem::is_regular_file(status) && std::filesystem::file_size(path, ec) == 0 && !ec) {
        return true;
    }
    const auto bak = backup_path(path);
    if (const std::error_code error = copy_file_over(path, bak)) {
        // A folder in the file's own place refuses the copy from it: that is the file that failed.
        return fail(failure, error == FileRefusal::Folder && std::filesystem::is_directory(status) ? path : bak, error);
    }
    if (const std::error_code error = sync_file(bak)) {
        return fail(failure, bak, error);
    }
    return true;
}

} // namespace

std::filesystem::path with_suffix(const std::filesystem::path& path, const char* suffix) {
    std::filesystem::path result = path;
    result += suffix;
    return result;
}

std::filesystem::path staging_path(const std::filesystem::path& path) {
    return with_suffix(path, ".temp");
}

std::filesystem::path backup_path(const std::filesystem::path& path) {
    return with_suffix(path, ".bak");
}

std::string commit_failure_text(const CommitFailure& failure) {
    // A name without UTF-8 text still leaves the reason to tell.
    return path_to_utf8_or(failure.file.filename(), "a file") + ": " + failure.error.message();
}

bool install_staged_file(const std::filesystem::path& staged, const std::filesystem::path& path,
                         CommitFailure* failure) {
    if (const std::error_code error = sync_file(staged)) {
        return fail(failure, staged, error);
    }
    if (const std::error_code error = replace_file(staged, path)) {
        return fail(failure, path, error);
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

bool write_staged_output(const std::filesystem::path& path, std::string_view bytes, CommitFailure* failure) {
    const std::filesystem::path staged = staging_path(path);
    if (const std::error_code error = write_new_file(staged, bytes)) {
        return fail(failure, staged, error);
    }
    return true;
}

bool commit_staged_output(const std::filesystem::path& path, CommitFailure* failure) {
    const auto temp = staging_path(path);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(temp, ec)) {
        return fail(failure, temp, ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory));
    }
    if (!back_up_current_file(path, failure)) {
        return false;
    }
    return install_staged_file(temp, path, failure);
}

std::error_code set_aside_file(const std::filesystem::path& path, std::filesystem::path& aside) {
    constexpr int kLastNumber = 9;
    std::filesystem::path name;
    for (int number = 1; number <= kLastNumber; ++number) {
        name = with_suffix(path, ".bad");
        if (number > 1) {
            name += "." + std::to_string(number);
        }
        std::error_code ec;
        if (std::filesystem::symlink_status(name, ec).type() == std::filesystem::file_type::not_found) {
            break;
        }
    }
    if (const std::error_code error = replace_file(path, name)) {
        return error;
    }
    aside = name;
    return {};
}

InputFile open_replaced_input(const std::filesystem::path& path) {
    std::string text;
    const FileReadStatus status = read_whole_file(path, text, kMaxReplacedFileSize);
    if (status != FileReadStatus::Read) {
        return InputFile(status);
    }
    return InputFile(std::move(text));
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
