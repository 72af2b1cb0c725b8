#include "vaelo/file_system_directory.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "file_system_directory_iterator.h"
#include "path_containment.h"
#include "utf8_path.h"

namespace fs = std::filesystem;

namespace Vaelo {
namespace {

// Pack paths are relative and stay inside the pack: no root and no step up.
bool isPlainRelative(const fs::path& path) {
    if (path.empty() || path.has_root_path()) {
        return false;
    }
    return std::none_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; });
}

} // namespace

FileSystemDirectory::FileSystemDirectory(const fs::path& basePath)
    : basePath(basePath), endIterator(std::make_shared<FileSystemDirectoryIterator>()) {
    std::error_code error;
    canonicalBase = fs::canonical(basePath, error);
    if (error) {
        canonicalBase.clear();
    }
}

std::shared_ptr<FileSystemIteratorImplementation> FileSystemDirectory::begin() {
    return std::make_shared<FileSystemDirectoryIterator>(basePath);
}

std::shared_ptr<FileSystemIteratorImplementation> FileSystemDirectory::end() {
    return endIterator;
}

fs::path FileSystemDirectory::folder(std::error_code& error) const {
    return canonicalBase.empty() ? fs::canonical(basePath, error) : canonicalBase;
}

std::optional<fs::path> FileSystemDirectory::resolve(const std::string& path, std::error_code& error) const {
    error.clear();
    const fs::path relative = pathFromUtf8(path);
    if (!isPlainRelative(relative)) {
        return std::nullopt;
    }
    const fs::path base = folder(error);
    if (error) {
        return std::nullopt;
    }
    // Most pack paths are plain names without links: their canonical form is the canonical
    // folder joined with them, which a look at the components below the folder confirms (the
    // system's canonical walk queries every component from the root). The whole path is queried
    // first, so a missing file, the usual outcome when several extensions are tried, costs one
    // query.
    fs::path target = base / relative;
    bool plain = std::all_of(relative.begin(), relative.end(),
                             [](const fs::path& part) { return !part.empty() && part != "."; });
    if (plain) {
        const fs::file_status status = fs::symlink_status(target, error);
        if (error) {
            return std::nullopt;
        }
        plain = !fs::is_symlink(status);
        fs::path folderPart = base;
        for (auto part = relative.begin(); plain && std::next(part) != relative.end(); ++part) {
            folderPart /= *part;
            plain = !fs::is_symlink(fs::symlink_status(folderPart, error));
            if (error) {
                return std::nullopt;
            }
        }
    }
    if (!plain) {
        // Links resolved: a link inside the pack may not lead out of it.
        target = fs::canonical(target, error);
    }
    if (error || !isInsideFolder(target, base)) {
        return std::nullopt;
    }
    return target;
}

bool FileSystemDirectory::load(const std::string& path, uint8_t* destination, uint64_t size) const {
    std::error_code error;
    // The canonical path holds no links, so what is opened is what was checked.
    const auto target = resolve(path, error);
    if (!target) {
        return false;
    }
    std::ifstream stream(*target, std::ios::binary);
    if (!stream) {
        return false;
    }
    stream.read(reinterpret_cast<char*>(destination), static_cast<std::streamsize>(size));
    return static_cast<uint64_t>(stream.gcount()) == size;
}

uint64_t FileSystemDirectory::getSize(const std::string& path) const {
    std::error_code error;
    const auto target = resolve(path, error);
    if (!target) {
        return 0;
    }
    const uintmax_t size = fs::file_size(*target, error);
    return error ? 0 : size;
}

bool FileSystemDirectory::exists(const std::string& path) const {
    std::error_code error;
    if (resolve(path, error)) {
        return true;
    }
    if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory) {
        throw fs::filesystem_error("exists", basePath / pathFromUtf8(path), error);
    }
    return false;
}

std::string FileSystemDirectory::makeCanonical(const std::string& path) const {
    std::error_code error;
    const auto target = resolve(path, error);
    if (!target) {
        return {};
    }
    const fs::path base = folder(error);
    return error ? std::string() : utf8FromPath(target->lexically_relative(base));
}

} // namespace Vaelo
