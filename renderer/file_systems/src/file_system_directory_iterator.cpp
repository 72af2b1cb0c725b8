/*
 * Steps through a shared, read-only listing by index, building the path text only when it is asked
 * for.
 */
#include "file_system_directory_iterator.h"

#include <algorithm>
#include <filesystem>
#include <utility>

namespace Vaelo {

FileSystemDirectoryIterator::FileSystemDirectoryIterator(std::shared_ptr<const PackListing> listing)
    : listing(std::move(listing)) {}

// Not for the end position, where a default-made iterator has no listing to read.
const std::string& FileSystemDirectoryIterator::value() {
    if (!relativePathValid) {
        relativePath = listing->file(position);
        if constexpr (std::filesystem::path::preferred_separator != '/') {
            std::replace(relativePath.begin(), relativePath.end(), '/',
                         static_cast<char>(std::filesystem::path::preferred_separator));
        }
        relativePathValid = true;
    }
    return relativePath;
}

void FileSystemDirectoryIterator::increment() {
    // The old text stays in place until the next value() overwrites it, and with it the reference
    // handed out earlier.
    relativePathValid = false;
    position++;
}

bool FileSystemDirectoryIterator::equals(const FileSystemIteratorImplementation& other) const {
    const auto* directory = dynamic_cast<const FileSystemDirectoryIterator*>(&other);
    if (directory == nullptr) {
        return false;
    }
    // The end iterator has no listing and position 0, so fields can't be compared: after three
    // files, position 3 must still equal it.
    if (atEnd() || directory->atEnd()) {
        return atEnd() && directory->atEnd();
    }
    return listing == directory->listing && position == directory->position;
}

} // namespace Vaelo
