#pragma once

#include <filesystem>
#include <string>

#include "vaelo/file_system.h"

namespace Vaelo {

// Walks a pack folder depth first, stopping on regular files (links followed for the test)
// and passing over links whose target lies outside the folder. Linked folders are not entered.
class FileSystemDirectoryIterator final : public FileSystemIteratorImplementation {
public:
    // The end position.
    FileSystemDirectoryIterator() = default;
    // The first file below `basePath`; throws std::filesystem::filesystem_error when the
    // folder cannot be listed.
    explicit FileSystemDirectoryIterator(const std::filesystem::path& basePath);

    const std::string& value() override;
    void increment() override;
    bool equals(const FileSystemIteratorImplementation& other) const override;

private:
    void skipToFile();

    std::filesystem::recursive_directory_iterator iterator;
    std::filesystem::path basePath; // canonical
    std::string relativePath;
    bool relativePathValid = false;
};

} // namespace Vaelo
