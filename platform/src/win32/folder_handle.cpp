#include "platform/folder_handle.h"

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "platform/utf_conversion.h"
#include "win32/file_times.h"
#include "win32/stored_bytes.h"

// Lookups below a folder open each component relative to the handle of the one before
// (NtCreateFile with a root directory): Win32 has no call that opens a name relative to a
// handle. Each component is opened as itself, not as what a reparse point in its place leads
// to, and refused when it is a symbolic link or a junction.

namespace platform {
namespace {

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// What a folder handle is opened with: lookups below it, listings and its attributes.
constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

HANDLE native(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

std::error_code generic(int number) {
    return {number, std::generic_category()};
}

// The portable meaning of the Windows errors a lookup meets; others keep their system code.
std::error_code from_windows(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
        return generic(ENOENT);
    case ERROR_DIRECTORY:
        return generic(ENOTDIR);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return generic(EACCES);
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
        return generic(EINVAL);
    case ERROR_CANT_RESOLVE_FILENAME:
    case ERROR_CANT_ACCESS_FILE:
        return generic(ELOOP);
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return generic(ENOMEM);
    default:
        return {static_cast<int>(error), std::system_category()};
    }
}

std::error_code from_status(NTSTATUS status) {
    return from_windows(RtlNtStatusToDosError(status));
}

struct HandleCloser {
    void operator()(void* handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

// Opens `name` (UTF-16, no separator; empty: the folder itself) relative to `folder`, not
// following a reparse point there.
OwnedHandle open_relative(HANDLE folder, const std::u16string& name, ACCESS_MASK access, ULONG options,
                          std::error_code& error) {
    UNICODE_STRING object_name{};
    object_name.Buffer = reinterpret_cast<PWSTR>(const_cast<char16_t*>(name.data()));
    object_name.Length = static_cast<USHORT>(name.size() * sizeof(char16_t));
    object_name.MaximumLength = object_name.Length;
    OBJECT_ATTRIBUTES attributes{};
    InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE handle = nullptr;
    const NTSTATUS status = NtCreateFile(&handle, access, &attributes, &io, nullptr, 0, kShareAll, FILE_OPEN,
                                         options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (!NT_SUCCESS(status)) {
        error = from_status(status);
        return nullptr;
    }
    return OwnedHandle(handle);
}

// A reparse point that names another file (a symbolic link or a junction). Others (cloud
// placeholders, deduplicated files) hold the file's own data.
bool is_link(DWORD attributes, DWORD reparse_tag) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(reparse_tag);
}

struct Opened {
    OwnedHandle handle;
    BY_HANDLE_FILE_INFORMATION information{};
};

// The kind and size of an open entry; a link is refused with ELOOP, and anything other than a
// folder with ENOTDIR where `folder_wanted`.
bool examine(HANDLE handle, bool folder_wanted, BY_HANDLE_FILE_INFORMATION& information, std::error_code& error) {
    if (!GetFileInformationByHandle(handle, &information)) {
        error = from_windows(GetLastError());
        return false;
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        FILE_ATTRIBUTE_TAG_INFO tag{};
        // A reparse point whose kind cannot be told is taken for a link.
        if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) ||
            is_link(tag.FileAttributes, tag.ReparseTag)) {
            error = generic(ELOOP);
            return false;
        }
    }
    if (folder_wanted && (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        error = generic(ENOTDIR);
        return false;
    }
    return true;
}

// Opens `relative` below `folder` component by component with the rules of status_below; the
// last component is opened with `access`.
Opened open_below(HANDLE folder, const std::string& relative, ACCESS_MASK access, std::error_code& error) {
    error.clear();
    if (relative.empty()) {
        error = generic(ENOENT);
        return {};
    }
    if (relative.front() == '/') {
        error = generic(EXDEV);
        return {};
    }
    // The components, "." and empty ones left out; a trailing slash asks for a folder.
    std::vector<std::string> names;
    for (std::size_t start = 0; start <= relative.size();) {
        const std::size_t slash = std::min(relative.find('/', start), relative.size());
        std::string name = relative.substr(start, slash - start);
        start = slash + 1;
        if (name.empty() || name == ".") {
            continue;
        }
        // ".." and a backslash (the system's own separator) could lead elsewhere; a colon would
        // name a drive or a stream.
        if (name == ".." || name.find('\\') != std::string::npos) {
            error = generic(EXDEV);
            return {};
        }
        if (name.find(':') != std::string::npos) {
            error = generic(EINVAL);
            return {};
        }
        names.push_back(std::move(name));
    }
    const bool trailing_slash = relative.back() == '/';
    if (names.empty()) {
        // Only "." components: the folder itself.
        names.emplace_back();
    }
    Opened current;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const bool last = i + 1 == names.size();
        std::u16string wide;
        try {
            wide = win32::utf8ToUtf16(names[i]);
        } catch (const std::exception&) {
            error = generic(EINVAL);
            return {};
        }
        const HANDLE base = current.handle ? current.handle.get() : folder;
        Opened next;
        next.handle = open_relative(base, wide, last ? access : kFolderAccess, 0, error);
        if (!next.handle || !examine(next.handle.get(), !last || trailing_slash, next.information, error)) {
            return {};
        }
        current = std::move(next);
    }
    return current;
}

std::string utf8_name(const WCHAR* name, std::size_t length, bool& valid) {
    try {
        valid = true;
        return win32::utf16ToUtf8(reinterpret_cast<const char16_t*>(name), length);
    } catch (const std::exception&) {
        valid = false;
        return {};
    }
}

} // namespace

FolderHandle::~FolderHandle() {
    if (handle_ != kClosed) {
        CloseHandle(native(handle_));
    }
}

FolderHandle::FolderHandle(FolderHandle&& other) noexcept : handle_(other.handle_) {
    other.handle_ = kClosed;
}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
    if (this != &other) {
        if (handle_ != kClosed) {
            CloseHandle(native(handle_));
        }
        handle_ = other.handle_;
        other.handle_ = kClosed;
    }
    return *this;
}

FolderHandle FolderHandle::open(const std::filesystem::path& path, std::error_code& error) {
    error.clear();
    // Shared for deletion too, so that the folder can still be renamed while it is open.
    OwnedHandle handle(CreateFileW(path.c_str(), kFolderAccess, kShareAll, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (handle.get() == INVALID_HANDLE_VALUE) {
        handle.release();
        error = from_windows(GetLastError());
        return {};
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(handle.get(), &information)) {
        error = from_windows(GetLastError());
        return {};
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        error = generic(ENOTDIR);
        return {};
    }
    return FolderHandle(reinterpret_cast<std::intptr_t>(handle.release()));
}

FolderHandle FolderHandle::open_subfolder(std::string_view name, std::error_code& error) const {
    error.clear();
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
        error = std::make_error_code(std::errc::invalid_argument);
        return {};
    }
    Opened opened = open_below(native(handle_), std::string(name) + "/", kFolderAccess, error);
    if (!opened.handle) {
        return {};
    }
    return FolderHandle(reinterpret_cast<std::intptr_t>(opened.handle.release()));
}

void FolderHandle::list(const std::function<void(std::string_view name, EntryKind kind)>& visit,
                        std::error_code& error) const {
    error.clear();
    // A handle of its own, whose listing position no other listing moves.
    const OwnedHandle folder =
        open_relative(native(handle_), u"", FILE_LIST_DIRECTORY | SYNCHRONIZE, FILE_DIRECTORY_FILE, error);
    if (!folder) {
        return;
    }
    // Per call: `visit` may list another folder meanwhile.
    std::vector<LONGLONG> storage(64 * 1024 / sizeof(LONGLONG));
    const auto* buffer = reinterpret_cast<const unsigned char*>(storage.data());
    for (;;) {
        if (!GetFileInformationByHandleEx(folder.get(), FileIdBothDirectoryInfo, storage.data(),
                                          static_cast<DWORD>(storage.size() * sizeof(LONGLONG)))) {
            const DWORD failure = GetLastError();
            if (failure != ERROR_NO_MORE_FILES) {
                error = from_windows(failure);
            }
            return;
        }
        for (std::size_t offset = 0;;) {
            const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + offset);
            bool valid = false;
            const std::string name = utf8_name(entry->FileName, entry->FileNameLength / sizeof(WCHAR), valid);
            // A name that is not well-formed UTF-16 cannot be asked for in UTF-8: left out.
            if (valid && name != "." && name != "..") {
                // With a reparse point, the extended-attribute size holds its tag.
                const EntryKind kind = is_link(entry->FileAttributes, entry->EaSize)             ? EntryKind::Link
                                       : (entry->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::Folder
                                                                                                 : EntryKind::File;
                visit(name, kind);
            }
            if (entry->NextEntryOffset == 0) {
                break;
            }
            offset += entry->NextEntryOffset;
        }
    }
}

std::optional<EntryStatus> FolderHandle::status_below(const std::string& relative, std::error_code& error) const {
    const Opened opened = open_below(native(handle_), relative, FILE_READ_ATTRIBUTES | SYNCHRONIZE, error);
    if (!opened.handle) {
        return std::nullopt;
    }
    const BY_HANDLE_FILE_INFORMATION& information = opened.information;
    std::int64_t changed = 0;
    if (!changed_nanoseconds(opened.handle.get(), changed)) {
        error = from_windows(GetLastError());
        return std::nullopt;
    }
    const FileIdentity identity{information.dwVolumeSerialNumber,
                                (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
    const std::int64_t modified = file_time_nanoseconds(information.ftLastWriteTime);
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return EntryStatus{EntryKind::Folder, 0, 0, information.nNumberOfLinks, identity, modified, changed};
    }
    const std::uint64_t size = (std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
    const std::uint64_t stored = stored_bytes_of(opened.handle.get(), size);
    return EntryStatus{EntryKind::File, size, stored, information.nNumberOfLinks, identity, modified, changed};
}

std::uint64_t FolderHandle::read_below(const std::string& relative, void* destination, std::uint64_t size,
                                       std::error_code& error) const {
    const Opened opened =
        open_below(native(handle_), relative, FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, error);
    if (!opened.handle) {
        return 0;
    }
    if ((opened.information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = generic(EISDIR);
        return 0;
    }
    auto* bytes = static_cast<unsigned char*>(destination);
    std::uint64_t done = 0;
    while (done < size) {
        // One read call takes at most a gibibyte at a time.
        const DWORD chunk = static_cast<DWORD>(std::min<std::uint64_t>(size - done, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(opened.handle.get(), bytes + done, chunk, &got, nullptr)) {
            const DWORD failure = GetLastError();
            if (failure != ERROR_HANDLE_EOF) {
                error = from_windows(failure);
            }
            break;
        }
        if (got == 0) {
            break;
        }
        done += got;
    }
    return done;
}

} // namespace platform
