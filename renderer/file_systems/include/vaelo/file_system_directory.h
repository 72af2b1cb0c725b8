#pragma once

// A texture pack that is a folder on disk.

#include <filesystem>
#include <optional>

#include "vaelo/file_system.h"

namespace Vaelo {

class FileSystemDirectory final : public FileSystem {
public:
    // Does not check that the folder exists.
    explicit FileSystemDirectory(const std::filesystem::path& basePath);

    // Every regular file below the folder, depth first in the platform's listing order, with
    // the platform's separator; folders never appear, nor links that lead out of the folder.
    // A folder that cannot be listed throws std::filesystem::filesystem_error.
    std::shared_ptr<FileSystemIteratorImplementation> begin() override;
    std::shared_ptr<FileSystemIteratorImplementation> end() override;

    // True only when exactly `size` bytes were read.
    bool load(const std::string& path, uint8_t* destination, uint64_t size) const override;
    uint64_t getSize(const std::string& path) const override;
    // A query that fails other than by not finding the file throws std::filesystem::filesystem_error.
    bool exists(const std::string& path) const override;
    // The path relative to the folder with links resolved and names as stored on disk, with
    // the platform's separator.
    std::string makeCanonical(const std::string& path) const override;

private:
    // The pack folder with links resolved.
    std::filesystem::path folder(std::error_code& error) const;
    // The file's canonical path when `path` is relative, stays inside the folder once links are
    // resolved, and the file exists; `error` says why not when the query itself failed.
    std::optional<std::filesystem::path> resolve(const std::string& path, std::error_code& error) const;

    std::filesystem::path basePath;
    // Resolved once, so every query compares against the same folder; empty when the folder
    // did not exist at construction (each query then resolves it itself).
    std::filesystem::path canonicalBase;
    std::shared_ptr<FileSystemIteratorImplementation> endIterator;
};

} // namespace Vaelo
