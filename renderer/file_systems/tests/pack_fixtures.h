#pragma once

// Pack folders and archives written into a scratch folder of the test's own.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/system.h"
#include "vaelo/file_system.h"
#include "zip_archive/testing/zip_writer.h"

namespace Vaelo::testing {

using zip_archive::testing::Bytes;

// A folder unique to the running test, removed afterwards.
class ScratchFolder {
public:
    ScratchFolder() {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // Parameterised test names hold "/".
        std::string name = std::string(test->test_suite_name()) + "_" + test->name();
        std::replace(name.begin(), name.end(), '/', '_');
        // Memory-backed where there is one: the robustness tests rewrite archives thousands of
        // times, and truncating a file on disk costs milliseconds.
        const std::filesystem::path root =
            std::filesystem::path(std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : ::testing::TempDir());
        path_ = root / ("vaelo_fs_" + name + "_" + std::to_string(getpid()));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() { std::filesystem::remove_all(path_); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& relative) const { return path_ / relative; }

private:
    std::filesystem::path path_;
};

inline void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// `bytes` written with their aligned blocks of zeros left as holes, where the file system makes them.
inline void writeFileWithHoles(const std::filesystem::path& path, const Bytes& bytes) {
    std::filesystem::create_directories(path.parent_path());
    platform::testing::write_with_holes(path, bytes);
}

// Every file a traversal yields, in order.
inline std::vector<std::string> listFiles(FileSystem& fileSystem) {
    std::vector<std::string> files;
    const auto end = fileSystem.end();
    for (auto it = fileSystem.begin(); !it->equals(*end); it->increment()) {
        files.push_back(it->value());
    }
    return files;
}

// The file's contents through `load`, or nothing when getSize or load fails.
inline std::optional<Bytes> loadFile(const FileSystem& fileSystem, const std::string& path) {
    Bytes bytes(fileSystem.getSize(path));
    if (!fileSystem.load(path, bytes.data(), bytes.size())) {
        return std::nullopt;
    }
    return bytes;
}

} // namespace Vaelo::testing
