#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "pack_listing.h"
#include "vaelo/file_system.h"

namespace Vaelo {

// Walks the files of one listing of a pack folder (see PackListing), in its order.
class FileSystemDirectoryIterator final : public FileSystemIteratorImplementation {
public:
    // The end position.
    FileSystemDirectoryIterator() = default;
    // The first file of `listing`.
    explicit FileSystemDirectoryIterator(std::shared_ptr<const PackListing> listing);

    // With the platform's separator.
    const std::string& value() override;
    void increment() override;
    bool equals(const FileSystemIteratorImplementation& other) const override;

private:
    bool atEnd() const { return listing == nullptr || position >= listing->fileCount(); }

    std::shared_ptr<const PackListing> listing;
    std::size_t position = 0;
    std::string relativePath;
    bool relativePathValid = false;
};

} // namespace Vaelo
