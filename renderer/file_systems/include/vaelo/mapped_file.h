#pragma once

// A whole file mapped read-only into memory.

#include <cstdint>
#include <filesystem>

#include "platform/read_only_file.h"

namespace Vaelo {

class MappedFile {
public:
    MappedFile() = default;
    explicit MappedFile(const std::filesystem::path& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Maps the existing file at `path` (closing what was open). On failure writes which system
    // call failed, with its error number, to the error stream and returns false; an empty file
    // fails at the mapping.
    bool open(const std::filesystem::path& path);
    // Unmaps the file; closing again, or destroying afterwards, does nothing.
    void close();
    bool isOpen() const { return mapping.view != nullptr; }
    const uint8_t* data() const { return static_cast<const uint8_t*>(mapping.view); }
    int64_t size() const { return mapping.size; }

private:
    platform::ReadOnlyFileView mapping;
};

} // namespace Vaelo
