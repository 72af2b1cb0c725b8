#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>

namespace platform {

// The bytes an open file occupies on disk, at most its `size`: what GetCompressedFileSizeW
// reports (the allocated bytes of a sparse or compressed file, else its size), asked of the
// handle, or the clusters allocated to it where the file system does not say that.
inline std::uint64_t stored_bytes_of(HANDLE file, std::uint64_t size) {
    FILE_COMPRESSION_INFO compression{};
    if (GetFileInformationByHandleEx(file, FileCompressionInfo, &compression, sizeof compression)) {
        return std::min(size,
                        static_cast<std::uint64_t>(std::max<LONGLONG>(compression.CompressedFileSize.QuadPart, 0)));
    }
    FILE_STANDARD_INFO standard{};
    if (GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard)) {
        return std::min(size, static_cast<std::uint64_t>(std::max<LONGLONG>(standard.AllocationSize.QuadPart, 0)));
    }
    return size;
}

} // namespace platform
