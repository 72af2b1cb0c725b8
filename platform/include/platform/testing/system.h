#pragma once

// For tests only: what the system the tests run on can do. Symbolic links: Windows makes them
// only with the privilege or in developer mode, and Wine's call reports success without making
// one, so a test whose cases need a link skips those cases there with kNoSymbolicLinks. Wine:
// the few cases that meet one of its limitations ask under_wine() and name the limitation where
// they skip.

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>

namespace platform::testing {

inline bool under_wine() {
#ifdef _WIN32
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

inline constexpr const char* kNoSymbolicLinks =
    "this system makes no symbolic links (Windows without developer mode or the privilege, or Wine)";

// Makes `link` a symbolic link to `target` (relative to the link's folder, or absolute); a
// folder link where `folder`. On POSIX systems a failure throws, as std::filesystem does; on
// Windows the result says whether the link exists now.
inline bool make_symbolic_link(const std::filesystem::path& target, const std::filesystem::path& link,
                               bool folder = false) {
#ifdef _WIN32
    const DWORD flags = (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (!CreateSymbolicLinkW(link.c_str(), target.lexically_normal().make_preferred().c_str(), flags)) {
        return false;
    }
    const DWORD attributes = GetFileAttributesW(link.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
    if (folder) {
        std::filesystem::create_directory_symlink(target, link);
    } else {
        std::filesystem::create_symlink(target, link);
    }
    return true;
#endif
}

// Writes `bytes` to the file at `path`, leaving every aligned 4 KiB block of zeros unwritten: where
// the file system makes holes of unwritten ranges (Linux's do; NTFS only for files marked sparse,
// which this leaves alone), they take no room on disk, as an archive tool that keeps holes leaves
// them. A test asks ReadOnlyFile::stored_bytes whether it got holes.
inline void write_with_holes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    constexpr std::size_t block = 4096;
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        for (std::size_t at = 0; at < bytes.size(); at += block) {
            const std::span<const std::uint8_t> piece = bytes.subspan(at, std::min(block, bytes.size() - at));
            if (std::any_of(piece.begin(), piece.end(), [](std::uint8_t byte) { return byte != 0; })) {
                file.seekp(static_cast<std::streamoff>(at));
                file.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
            }
        }
    }
    std::filesystem::resize_file(path, bytes.size());
}

} // namespace platform::testing
