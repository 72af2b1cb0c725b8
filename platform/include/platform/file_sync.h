#pragma once

// Durability of files on disk. Writing and closing a file only hands its contents to the
// operating system's cache; after a power loss the file may be empty or torn. Code that
// replaces a file and must not lose it forces the data to the storage device first.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>

namespace platform {

// Creates the file at `file` (or empties the one there) and writes `bytes` into it through the
// system's own calls, so that a failure of the open, of a write or of the close comes with the
// system's reason (a full disk: "No space left on device", not the C++ library's generic error).
// On Windows the open is tried again while another opener holds the file, and a read-only file or
// a folder at the name refuses it for good (FileRefusal).
std::error_code write_new_file(const std::filesystem::path& file, std::string_view bytes);

// Forces the contents and size of the file at `file` to the storage device. Returns the
// error of the open or of the flush; an empty error code on success.
std::error_code sync_file(const std::filesystem::path& file);

// Forces the folder's entries (created, renamed and removed names) to the storage device,
// so a rename inside it survives a power loss. The empty path means the current folder.
std::error_code sync_folder(const std::filesystem::path& folder);

// Renames the file `from` over `to` in one step: a reader sees either the old file at `to` or
// the new one, never neither and never a part. On Windows the rename is written through to
// the storage device before it returns, and is tried again while another opener holds either
// file (see held_file_wait). On failure `to` is untouched.
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies the file `from` to `to`, replacing a file there, with the system's own copy; on
// Windows tried again while another opener holds either file. (libstdc++'s copy_file of GCC 12
// for Windows refuses to overwrite: it fails with "File exists" even when told to overwrite.)
std::error_code copy_file_over(const std::filesystem::path& from, const std::filesystem::path& to);

// On Windows a file that another program has open (a virus scanner looking at a new file, a
// backup tool, an editor, a reader of our own) cannot be replaced until that program closes it:
// the system answers with a sharing, lock or access-denied error. Such holds are short, so the
// replace, the copy and the flush above try again for a while before they give up. POSIX systems
// let open files be replaced, so there nothing is tried twice.
struct HeldFileWait {
    // How long a held file is waited for in all, from the first failed try.
    std::chrono::milliseconds limit{3000};
    // The pause after the first failed try; each later pause is twice the one before, up to
    // `longest_pause`, so a short hold costs little and a long one few tries.
    std::chrono::milliseconds first_pause{5};
    std::chrono::milliseconds longest_pause{100};
};

// The wait every replace and copy uses; process-wide, so that tests can shorten it.
HeldFileWait held_file_wait();
void set_held_file_wait(const HeldFileWait& wait);

// What lies at a name a replace, copy or flush needs and refuses it for good: no wait makes it
// pass. Windows answers a read-only file or a folder in the way with the same access-denied error
// as a file another program holds open; the replace, the copy and the flush tell them apart by
// what lies there and fail at once with one of these instead. On POSIX systems a folder in the
// way is told as `Folder` too (a read-only file does not stop a replace there).
enum class FileRefusal {
    ReadOnly = 1, // the file has the read-only attribute
    Folder,       // a folder has the file's name
};
const std::error_category& file_refusal_category();
std::error_code make_error_code(FileRefusal refusal);

// Windows refuses to replace, copy over or write a file that has the read-only attribute; Wine
// run as root does not (it keeps the attribute in the Unix permissions, which do not stop root).
// For tests: while set, the replace, the copy and the flush refuse such a target themselves, with
// the error Windows gives, before they ask the system. Does nothing on POSIX systems.
void set_read_only_targets_refused(bool refused);

// Whether `error` is one that another opener's hold on a file causes and that may go away by
// itself (Windows: ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION, and ERROR_ACCESS_DENIED, which a
// file held open or waiting for its deletion gives once neither a read-only file nor a folder is
// in the way). Never true on POSIX systems.
bool is_held_file_error(const std::error_code& error);

// The clock a retry measures its wait on and sleeps by; tests pass one of their own.
struct RetryClock {
    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
    std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds pause) {
        std::this_thread::sleep_for(pause);
    };
};

// The clock every replace, copy and flush waits by; process-wide, so that tests can see (and
// skip) the waits. Setting a default-constructed clock restores the steady clock.
RetryClock retry_clock();
void set_retry_clock(RetryClock clock);

// Runs `attempt` until it succeeds, fails with an error that `held` does not accept, or
// `wait.limit` has passed since the first failure; returns the last attempt's error.
std::error_code retry_while_held(const std::function<std::error_code()>& attempt, const HeldFileWait& wait,
                                 const std::function<bool(const std::error_code&)>& held = is_held_file_error,
                                 const RetryClock& clock = {});

} // namespace platform

template <> struct std::is_error_code_enum<platform::FileRefusal> : std::true_type {};
