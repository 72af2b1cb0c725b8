#pragma once

// Files the program must not lose (saves, settings, the mod list and mod configuration, the
// renderer's preset libraries) are replaced through a staging file so that a crash or power
// loss at any moment leaves a complete file behind:
//
//   1. the writer writes `path` + ".temp" whole with write_staged_output (or opens it with
//      open_staging_output, writes and closes it);
//   2. commit_staged_output flushes the ".temp" contents to disk, copies the current file to
//      `path` + ".bak", and renames ".temp" over `path` in one atomic step;
//   3. readers open the file with open_input_with_fallback, which falls back to ".bak" when
//      the file is missing or empty, or with open_replaced_input.
// A file that no longer reads as what it should hold is kept aside under a name of its own
// (set_aside_file), where no write of the program reaches it.
//
// The suffixes go after the whole name: x.bin is staged as x.bin.temp and backed up as
// x.bin.bak. A stale ".temp" from an interrupted write is simply truncated by the next one.
// Each file has one writer; nothing here takes a lock.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/read_only_file.h"

namespace platform {

// The largest file the readers below read. The files the program replaces are small (a save is
// at most 128 KiB, a settings file a few); the bound keeps a wrong or hostile file from
// exhausting memory.
inline constexpr std::uintmax_t kMaxReplacedFileSize = 16 * 1024 * 1024;

// `path` with `suffix` appended to its last component: x.bin and ".temp" give x.bin.temp.
std::filesystem::path with_suffix(const std::filesystem::path& path, const char* suffix);

// The pieces of a commit, for writers that stage a file their own way.
std::filesystem::path staging_path(const std::filesystem::path& path);
std::filesystem::path backup_path(const std::filesystem::path& path);

// Why a commit failed: the file it could not write or flush (the staged file, the ".bak" copy
// or the file itself) and the system's reason. A read-only file or a folder in the way fails at
// once with a FileRefusal (file_sync.h); a file another program holds only after the wait.
struct CommitFailure {
    std::filesystem::path file;
    std::error_code error;
};

// For a message to the player: the failed file's name and the reason, as
// "general.json.bak: the file is read-only".
std::string commit_failure_text(const CommitFailure& failure);

// Flushes the complete file `staged` to disk and renames it over `path` in one atomic step,
// then flushes the folder so the new name survives a power loss. False (and `path`
// untouched) when the flush or the rename fails; `failure`, when given, then says why.
bool install_staged_file(const std::filesystem::path& staged, const std::filesystem::path& path,
                         CommitFailure* failure = nullptr);

// Opens `path` + ".temp" for writing (created or truncated), in binary: the file holds the
// bytes written on every system (a text stream on Windows would write each newline as CR LF).
// The caller checks that it opened, writes, and closes it before committing; a stream that
// failed at any point means the contents must not be committed.
std::ofstream open_staging_output(const std::filesystem::path& path);

// Writes `bytes` into `path` + ".temp" (created or emptied) and closes it (write_new_file). False
// when it cannot be created or written whole; `failure`, when given, then names the ".temp" file
// and the system's reason.
bool write_staged_output(const std::filesystem::path& path, std::string_view bytes, CommitFailure* failure = nullptr);

// Makes the staged ".temp" file the file at `path`, keeping the previous contents in ".bak".
// True when the new contents are in place and on disk. On false, `path` still holds its
// previous contents (or is still absent) and the ".temp" file is left for inspection;
// `failure`, when given, says which file failed and why.
bool commit_staged_output(const std::filesystem::path& path, CommitFailure* failure = nullptr);

// Keeps the file (or whatever lies) at `path` aside, out of every writer's way, under the first
// free name of path + ".bad", ".bad.2" ... ".bad.9", so that one kept earlier is not lost; with
// all of them taken the last one is replaced. On success `aside` holds the name it now has.
std::error_code set_aside_file(const std::filesystem::path& path, std::filesystem::path& aside);

// A file's contents, read whole when it was opened, as an input stream. The bytes are those
// on disk on every system (no newline translation).
class InputFile : public std::istringstream {
public:
    // Not open, for the reason `status` gives: reads nothing.
    explicit InputFile(FileReadStatus status = FileReadStatus::Missing) : status_(status) {
        setstate(std::ios::failbit);
    }
    explicit InputFile(std::string&& contents)
        : std::istringstream(std::move(contents)), status_(FileReadStatus::Read) {}
    InputFile(InputFile&& other) noexcept : std::istringstream(std::move(other)), status_(other.status_) {}
    InputFile& operator=(InputFile&& other) noexcept {
        std::istringstream::operator=(std::move(other));
        status_ = other.status_;
        return *this;
    }

    bool is_open() const { return status_ == FileReadStatus::Read; }
    // Read when open; otherwise why not (missing, larger than kMaxReplacedFileSize, unreadable).
    FileReadStatus status() const { return status_; }
    std::size_t size() const { return is_open() ? view().size() : 0; }

private:
    FileReadStatus status_;
};

// How every reader opens a file that the program replaces with the safe write: the file is
// read whole (read_whole_file, at most kMaxReplacedFileSize bytes) and closed before this
// returns, through a handle that shares deletion on Windows, so a reader never holds up the
// writer's replace for longer than the read itself. Not open when the file is missing, too
// large or cannot be read.
InputFile open_replaced_input(const std::filesystem::path& path);

// Reads `path` as open_replaced_input does. When it cannot be read or is empty, returns the
// ".bak" file instead if that one reads; the caller cannot tell which file it reads. When
// neither is usable the returned stream is not open (or is the empty file).
InputFile open_input_with_fallback(const std::filesystem::path& path);

// Reads `path` + ".bak" as open_replaced_input does. Readers that found the file itself present
// but unusable (for example text that does not parse) call this to try the backup.
InputFile open_fallback_input(const std::filesystem::path& path);

} // namespace platform
