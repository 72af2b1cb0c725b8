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
        const fs::directory_entry& entry = *iterator;
        if (entry.is_symlink()) {
            // A link is named by its target, which lies inside the folder (checked when listed).
            relativePath = utf8FromPath(fs::weakly_canonical(entry.path()).lexically_relative(basePath));
        } else {
            // Linked folders are never entered, so below the folder the listed names are the
            // canonical ones: the last depth + 1 components of the entry's path. This spares a
            // per-file walk of the whole path through the system, which dominated listing a
            // large pack.
            const fs::path& path = entry.path();
            auto first = path.end();
            for (int level = 0; level <= iterator.depth(); level++) {
                --first;
            }
            fs::path relative;
            for (; first != path.end(); ++first) {
                relative /= *first;
            }
            relativePath = utf8FromPath(relative);
        }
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
