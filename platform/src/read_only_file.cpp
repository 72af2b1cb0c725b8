#include "platform/read_only_file.h"

#include <utility>

// What the two systems' files share: ownership of the handle. Opening, reading and closing are
// in posix/ and win32/.
namespace platform {

ReadOnlyFile::~ReadOnlyFile() {
    close();
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), size_(std::exchange(other.size_, 0)) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, -1);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

FileReadResult read_whole_file(const std::filesystem::path& path, std::uintmax_t max_size) {
    FileReadResult result;
    // Regular files only: a folder reads as nothing, and a FIFO or a device could keep the
    // reader waiting (or reading) for ever.
    FileOpenResult opened;
    const ReadOnlyFile file = ReadOnlyFile::open(path, opened);
    if (!file.is_open()) {
        if (opened.missing()) {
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

} // namespace platform
