#include "file_system_directory_iterator.h"

#include <system_error>

#include "path_containment.h"
#include "utf8_path.h"

namespace fs = std::filesystem;

namespace Vaelo {

FileSystemDirectoryIterator::FileSystemDirectoryIterator(const fs::path& basePath)
    : iterator(basePath), basePath(fs::weakly_canonical(basePath)) {
    skipToFile();
}

void FileSystemDirectoryIterator::skipToFile() {
    for (; iterator != fs::recursive_directory_iterator(); ++iterator) {
        const fs::directory_entry& entry = *iterator;
        if (!entry.is_regular_file()) {
            continue;
        }
        // Only the last component can be a link: linked folders are never entered.
        if (entry.is_symlink()) {
            std::error_code error;
            const fs::path target = fs::canonical(entry.path(), error);
            if (error || !isInsideFolder(target, basePath)) {
                continue;
            }
        }
        return;
    }
}

const std::string& FileSystemDirectoryIterator::value() {
    if (!relativePathValid) {
        relativePath = utf8FromPath(fs::weakly_canonical(iterator->path()).lexically_relative(basePath));
        relativePathValid = true;
    }
    return relativePath;
}

void FileSystemDirectoryIterator::increment() {
    relativePath.clear();
    relativePathValid = false;
    ++iterator;
    skipToFile();
}

bool FileSystemDirectoryIterator::equals(const FileSystemIteratorImplementation& other) const {
    const auto* directory = dynamic_cast<const FileSystemDirectoryIterator*>(&other);
    return directory != nullptr && iterator == directory->iterator;
}

} // namespace Vaelo
