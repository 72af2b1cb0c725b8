#pragma once

// Files the program must not lose (saves, settings, the mod list and mod configuration, the
// renderer's preset libraries) are replaced through a staging file so that a crash or power
// loss at any moment leaves a complete file behind:
//
//   1. the writer opens `path` + ".temp" with open_staging_output, writes and closes it;
//   2. commit_staged_output flushes the ".temp" contents to disk, copies the current file to
//      `path` + ".bak", and renames ".temp" over `path` in one atomic step;
//   3. readers open the file with open_input_with_fallback, which falls back to ".bak" when
//      the file is missing or empty, or with open_replaced_input.
//
// The suffixes go after the whole name: x.bin is staged as x.bin.temp and backed up as
// x.bin.bak. A stale ".temp" from an interrupted write is simply truncated by the next one.
// Each file has one writer; nothing here takes a lock.

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace platform {

// The pieces of a commit, for writers that stage a file their own way.
std::filesystem::path staging_path(const std::filesystem::path& path);
std::filesystem::path backup_path(const std::filesystem::path& path);

// Flushes the complete file `staged` to disk and renames it over `path` in one atomic step,
// then flushes the folder so the new name survives a power loss. False (and `path`
// untouched) when the flush or the rename fails.
bool install_staged_file(const std::filesystem::path& staged, const std::filesystem::path& path);

// Opens `path` + ".temp" for writing (created or truncated), in binary: the file holds the
// bytes written on every system (a text stream on Windows would write each newline as CR LF).
// The caller checks that it opened, writes, and closes it before committing; a stream that
// failed at any point means the contents must not be committed.
std::ofstream open_staging_output(const std::filesystem::path& path);

// Makes the staged ".temp" file the file at `path`, keeping the previous contents in ".bak".
// True when the new contents are in place and on disk. On false, `path` still holds its
// previous contents (or is still absent) and the ".temp" file is left for inspection.
bool commit_staged_output(const std::filesystem::path& path);

// A file's contents, read whole when it was opened, as an input stream. The bytes are those
// on disk on every system (no newline translation).
class InputFile : public std::istringstream {
public:
    // Not open: reads nothing.
    InputFile() { setstate(std::ios::failbit); }
    explicit InputFile(std::string contents) : std::istringstream(std::move(contents)), open_(true) {}
    InputFile(InputFile&& other) noexcept : std::istringstream(std::move(other)), open_(other.open_) {}
    InputFile& operator=(InputFile&& other) noexcept {
        std::istringstream::operator=(std::move(other));
        open_ = other.open_;
        return *this;
    }

    bool is_open() const { return open_; }
    std::size_t size() const { return open_ ? view().size() : 0; }

private:
    bool open_ = false;
};

// How every reader opens a file that the program replaces with the safe write: the file is
// read whole (read_whole_file) and closed before this returns, through a handle that shares
// deletion on Windows, so a reader never holds up the writer's replace for longer than the
// read itself. Not open when the file is missing or cannot be read.
InputFile open_replaced_input(const std::filesystem::path& path);

// Reads `path` as open_replaced_input does. When it cannot be read or is empty, returns the
// ".bak" file instead if that one reads; the caller cannot tell which file it reads. When
// neither is usable the returned stream is not open (or is the empty file).
InputFile open_input_with_fallback(const std::filesystem::path& path);

// Reads `path` + ".bak" as open_replaced_input does. Readers that found the file itself present
// but unusable (for example text that does not parse) call this to try the backup.
InputFile open_fallback_input(const std::filesystem::path& path);

} // namespace platform
