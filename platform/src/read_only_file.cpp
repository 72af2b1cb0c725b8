#include "platform/read_only_file.h"

#include <utility>

// What the two systems' files share: ownership of the handle. Opening, reading and closing are
// in posix/ and win32/.
namespace platform {

ReadOnlyFile::~ReadOnlyFile() {
    close();
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), size_(std::exchange(other.size_, 0)),
      modified_(std::exchange(other.modified_, 0)), changed_(std::exchange(other.changed_, 0)),
      stored_(std::exchange(other.stored_, 0)), identity_(std::exchange(other.identity_, {})) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, -1);
        size_ = std::exchange(other.size_, 0);
        modified_ = std::exchange(other.modified_, 0);
        changed_ = std::exchange(other.changed_, 0);
        stored_ = std::exchange(other.stored_, 0);
        identity_ = std::exchange(other.identity_, {});
    }
    return *this;
}

namespace {

template <class Buffer>
FileReadStatus read_whole_file_into(const std::filesystem::path& path, Buffer& buffer, std::uintmax_t max_size) {
    buffer.clear();
    // Regular files only: a folder reads as nothing, and a FIFO or a device could keep the
    // reader waiting (or reading) for ever.
    FileOpenResult opened;
    const ReadOnlyFile file = ReadOnlyFile::open(path, opened);
    if (!file.is_open()) {
        return opened.missing() ? FileReadStatus::Missing : FileReadStatus::Failed;
    }
    if (file.size() > max_size) {
        return FileReadStatus::TooLarge;
    }
    buffer.resize(static_cast<std::size_t>(file.size()));
    if (!file.read_at(0, std::span(reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size()))) {
        buffer.clear();
        return FileReadStatus::Failed;
    }
    return FileReadStatus::Read;
}

} // namespace

FileReadResult read_whole_file(const std::filesystem::path& path, std::uintmax_t max_size) {
    FileReadResult result;
    result.status = read_whole_file_into(path, result.bytes, max_size);
    return result;
}

FileReadStatus read_whole_file(const std::filesystem::path& path, std::string& text, std::uintmax_t max_size) {
    return read_whole_file_into(path, text, max_size);
}

} // namespace platform
