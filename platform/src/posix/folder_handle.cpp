/*
 * Keeps a folder open as an O_PATH descriptor and looks up entries relative to it, so renaming the
 * folder does not redirect later lookups. status_below and read_below go through open_below, which
 * tries openat2 and falls back to open_below_by_components, a walk that checks each component for
 * links. Both helpers return a descriptor or a negative error number, which the methods turn into
 * a std::error_code after clearing the caller's. open_subfolder and list call openat on the handle
 * directly.
 */
#include "platform/folder_handle.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>

#include "posix/file_times.h"
#include "posix/open_below.h"
#include "posix/stored_bytes.h"

namespace platform {
namespace posix {
namespace {

// Needs a call that reports failure as a negative value with the reason in errno. On return errno
// still belongs to the last attempt, so callers may read it as long as nothing else runs in
// between.
template <typename Call> auto retrying(Call call) {
    decltype(call()) result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

} // namespace

int open_below(int folder, const std::string& relative, int flags) {
    // Set once the kernel turned out not to know openat2.
    static std::atomic<bool> without_openat2{false};
    // Relaxed order is enough because the flag guards no other data: a thread that misses the
    // update makes one more openat2 call and gets ENOSYS itself.
    if (!without_openat2.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
        // RESOLVE_NO_SYMLINKS covers every component, whereas O_NOFOLLOW in the flags would cover
        // the last one alone.
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const long fd = retrying([&] { return syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how); });
        if (fd >= 0) {
            return static_cast<int>(fd);
        }
        // ENOSYS is remembered for the whole process. EPERM is not, since it may concern this path
        // alone, so the next call tries openat2 again.
        if (errno == ENOSYS) {
            without_openat2.store(true, std::memory_order_relaxed);
        } else if (errno != EPERM) {
            // EPERM is what some sandboxes answer for system calls they do not know; the walk
            // then reports a genuine one itself.
            return -errno;
        }
    }
    return open_below_by_components(folder, relative, flags);
}

// `current` is the folder reached so far: for "a/b/c" it is `folder`, then a, then b. The
// intermediate descriptors are closed on the way, while `folder` stays open and remains the
// caller's.
int open_below_by_components(int folder, const std::string& relative, int flags) {
    if (relative.empty()) {
        return -ENOENT;
    }
    // openat ignores its folder descriptor when the path is absolute, so such a path has to be
    // refused before the walk.
    if (relative.front() == '/') {
        return -EXDEV;
    }
    int current = folder;
    // The close may overwrite errno, which is why the error paths below copy errno before they
    // call this.
    const auto release = [&] {
        if (current != folder) {
            ::close(current);
        }
    };
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = relative.find('/', start);
        const std::string name = relative.substr(start, slash == std::string::npos ? slash : slash - start);
        // Repeated slashes count as one: in "a//b" the slash is at 1 and next is 3. In "a/" next
        // is npos, so "a" is the last component and also has to be a folder.
        const std::size_t next = slash == std::string::npos ? slash : relative.find_first_not_of('/', slash);
        const bool last = next == std::string::npos;
        // A trailing slash asks for a folder.
        const bool folder_wanted = slash != std::string::npos;
        // The walk does not track its depth, so it cannot tell a ".." that stays below the folder
        // from one that leaves it.
        if (name == "..") {
            release();
            return -EXDEV;
        }
        // The last component can be opened with the caller's flags right away, since O_NOFOLLOW
        // covers exactly that one. O_PATH requests take the longer way, because with O_PATH a link
        // would be opened instead of refused.
        if (last && !folder_wanted && (flags & O_PATH) == 0) {
            // With O_NOFOLLOW a link here fails with ELOOP.
            const int fd = retrying([&] { return ::openat(current, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC); });
            const int error = errno;
            release();
            return fd >= 0 ? fd : -error;
        }
        // O_PATH with O_NOFOLLOW opens a link itself, which the status then shows.
        const int fd = retrying([&] { return ::openat(current, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); });
        if (fd < 0) {
            const int error = errno;
            release();
            return -error;
        }
        struct stat status {};
        int failure = 0;
        // The status comes from the descriptor and not from the name, so what is checked here is
        // what the next step uses, even if the name is given to another entry meanwhile.
        if (::fstat(fd, &status) != 0) {
            failure = -errno;
        } else if (S_ISLNK(status.st_mode)) {
            failure = -ELOOP;
        } else if (folder_wanted && !S_ISDIR(status.st_mode)) {
            failure = -ENOTDIR;
        }
        // The parent goes first and fd takes its place, so on failure the second release closes
        // fd.
        release();
        current = fd;
        if (failure != 0) {
            release();
            return failure;
        }
        if (last) {
            if ((flags & O_PATH) != 0) {
                return current;
            }
            // Only a path with a trailing slash gets here without O_PATH. The O_PATH descriptor
            // cannot be read from, so "." opens the same, already checked folder again with the
            // caller's flags.
            const int reopened = retrying([&] { return ::openat(current, ".", flags | O_CLOEXEC); });
            const int error = errno;
            release();
            return reopened >= 0 ? reopened : -error;
        }
        start = next;
    }
}

} // namespace posix

namespace {

std::error_code system_error(int number) {
    return {number, std::generic_category()};
}

EntryKind kind_of(mode_t mode) {
    return S_ISREG(mode)   ? EntryKind::File
           : S_ISDIR(mode) ? EntryKind::Folder
           : S_ISLNK(mode) ? EntryKind::Link
                           : EntryKind::Other;
}

} // namespace

FolderHandle::~FolderHandle() {
    if (handle_ != kClosed) {
        ::close(static_cast<int>(handle_));
    }
}

// The source is marked closed so that only one of the two destructors closes the descriptor.
FolderHandle::FolderHandle(FolderHandle&& other) noexcept : handle_(other.handle_) {
    other.handle_ = kClosed;
}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
    // Without this check a self-move would close the descriptor and leave the handle closed.
    if (this != &other) {
        if (handle_ != kClosed) {
            ::close(static_cast<int>(handle_));
        }
        handle_ = other.handle_;
        other.handle_ = kClosed;
    }
    return *this;
}

// Links in `path` are followed here, the last component included; they are refused only for what
// is opened below the handle. Anything but a folder fails with ENOTDIR.
FolderHandle FolderHandle::open(const std::filesystem::path& path, std::error_code& error) {
    error.clear();
    const int fd = posix::retrying([&] { return ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) {
        error = system_error(errno);
        return {};
    }
    return FolderHandle(fd);
}

FolderHandle FolderHandle::open_subfolder(std::string_view name, std::error_code& error) const {
    error.clear();
    // The name has to be a single component: a slash would let links in the middle be followed,
    // since O_NOFOLLOW looks at the last component alone, and ".." would lead out of the folder.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
        error = std::make_error_code(std::errc::invalid_argument);
        return {};
    }
    // A string_view need not end in a null character, which openat requires.
    const std::string terminated(name);
    const int fd = posix::retrying([&] {
        return ::openat(static_cast<int>(handle_), terminated.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    });
    if (fd < 0) {
        error = system_error(errno);
        return {};
    }
    return FolderHandle(fd);
}

// Entries come in the order readdir gives them, unsorted. The name points into the directory
// stream's buffer, so `visit` has to copy it to keep it. An error midway leaves the entries
// already visited reported.
void FolderHandle::list(const std::function<void(std::string_view name, EntryKind kind)>& visit,
                        std::error_code& error) const {
    error.clear();
    // The handle only names the folder; reading its entries needs a descriptor of its own.
    const int fd =
        posix::retrying([&] { return ::openat(static_cast<int>(handle_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) {
        error = system_error(errno);
        return;
    }
    // On success the stream owns fd and closedir closes it. On failure fd is still open and is
    // closed by hand; the pointer does not call its deleter for null.
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(::fdopendir(fd), ::closedir);
    if (folder == nullptr) {
        error = system_error(errno);
        ::close(fd);
        return;
    }
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It is cleared for each entry because `visit` may have left a value in it.
        errno = 0;
        const dirent* entry = ::readdir(folder.get());
        if (entry == nullptr) {
            if (errno != 0) {
                error = system_error(errno);
            }
            return;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        EntryKind kind = EntryKind::Other;
        switch (entry->d_type) {
        case DT_REG:
            kind = EntryKind::File;
            break;
        case DT_DIR:
            kind = EntryKind::Folder;
            break;
        case DT_LNK:
            kind = EntryKind::Link;
            break;
        // Some file systems do not fill in the type, so it is looked up, without following a link.
        case DT_UNKNOWN: {
            struct stat status {};
            if (::fstatat(::dirfd(folder.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
                // The entry was removed after readdir returned it, so it is left out and the
                // listing goes on.
                if (errno == ENOENT) {
                    continue;
                }
                error = system_error(errno);
                return;
            }
            kind = kind_of(status.st_mode);
            break;
        }
        default:
            break;
        }
        visit(name, kind);
    }
}

// O_PATH needs no read permission on the entry and does not set off what opening a device or pipe
// would.
std::optional<EntryStatus> FolderHandle::status_below(const std::string& relative, std::error_code& error) const {
    error.clear();
    const int fd = posix::open_below(static_cast<int>(handle_), relative, O_PATH);
    if (fd < 0) {
        error = system_error(-fd);
        return std::nullopt;
    }
    struct stat status {};
    const int result = ::fstat(fd, &status);
    // Saved before the close, which may change errno.
    const int failure = errno;
    ::close(fd);
    if (result != 0) {
        error = system_error(failure);
        return std::nullopt;
    }
    return EntryStatus{kind_of(status.st_mode),
                       static_cast<std::uint64_t>(status.st_size),
                       S_ISREG(status.st_mode) ? posix::stored_bytes(status) : 0,
                       static_cast<std::uint64_t>(status.st_nlink),
                       {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)},
                       modified_nanoseconds(status),
                       changed_nanoseconds(status)};
}

// Reads from the start of the file into `destination`, which must have room for `size` bytes. If a
// read fails, the count so far is returned together with the error.
std::uint64_t FolderHandle::read_below(const std::string& relative, void* destination, std::uint64_t size,
                                       std::error_code& error) const {
    error.clear();
    // Non-blocking, so a pipe placed in the folder cannot hold the open up; it is refused below.
    const int fd = posix::open_below(static_cast<int>(handle_), relative, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error = system_error(-fd);
        return 0;
    }
    std::uint64_t done = 0;
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        error = system_error(errno);
    } else if (!S_ISREG(status.st_mode)) {
        error = system_error(S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
    } else {
        auto* bytes = static_cast<unsigned char*>(destination);
        // A short read just continues, and the file's end is no error: with size 10 and a file of
        // 6 bytes, the reads give 6 and then 0, and the result is 6.
        while (done < size) {
            // One read call takes at most a gibibyte at a time.
            const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, 1u << 30));
            const ssize_t count = posix::retrying([&] { return ::read(fd, bytes + done, chunk); });
            if (count < 0) {
                error = system_error(errno);
                break;
            }
            if (count == 0) {
                break;
            }
            done += static_cast<std::uint64_t>(count);
        }
    }
    ::close(fd);
    return done;
}

} // namespace platform
