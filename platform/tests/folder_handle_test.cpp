#include "platform/folder_handle.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "posix/open_below.h"

namespace fs = std::filesystem;

namespace {

// A folder with files, a subfolder, links that stay inside and lead out, and a pipe; beside it
// a folder that must never be reached through it.
class FolderHandleTest : public ::testing::Test {
protected:
    FolderHandleTest()
        : root_(fs::path(::testing::TempDir()) / ("platform_folder_handle_test_" + std::to_string(getpid()))) {
        fs::remove_all(root_);
        fs::create_directories(root_ / "folder/a/sub");
        fs::create_directories(root_ / "folder/empty");
        fs::create_directories(root_ / "outside");
        std::ofstream(root_ / "folder/a/file.txt") << "12345";
        std::ofstream(root_ / "folder/a/sub/deep.txt") << "deep";
        std::ofstream(root_ / "outside/secret.txt") << "secret";
        fs::create_symlink("a/file.txt", root_ / "folder/link_file");
        fs::create_directory_symlink("a", root_ / "folder/link_folder");
        fs::create_directory_symlink(root_ / "outside", root_ / "folder/link_out");
        EXPECT_EQ(mkfifo((root_ / "folder/pipe").c_str(), 0600), 0);
        std::error_code error;
        folder_ = platform::FolderHandle::open(root_ / "folder", error);
        EXPECT_FALSE(error);
        descriptor_ = ::open((root_ / "folder").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    ~FolderHandleTest() override {
        ::close(descriptor_);
        fs::remove_all(root_);
    }

    fs::path root_;
    platform::FolderHandle folder_;
    int descriptor_ = -1;
};

struct BelowCase {
    const char* path;
    int error; // 0: reached
    platform::EntryKind kind;
};

const BelowCase belowCases[] = {
    {"a/file.txt", 0, platform::EntryKind::File},
    {"a", 0, platform::EntryKind::Folder},
    {"a/", 0, platform::EntryKind::Folder},
    {"a/./sub//deep.txt", 0, platform::EntryKind::File},
    {"pipe", 0, platform::EntryKind::Other},
    {"missing", ENOENT, {}},
    {"a/missing/deep.txt", ENOENT, {}},
    {"a/file.txt/", ENOTDIR, {}},
    {"a/file.txt/x", ENOTDIR, {}},
    {"", ENOENT, {}},
    {"link_file", ELOOP, {}},
    {"link_folder/file.txt", ELOOP, {}},
    {"link_out/secret.txt", ELOOP, {}},
    {"../outside/secret.txt", EXDEV, {}},
    {"/etc/passwd", EXDEV, {}},
};

TEST_F(FolderHandleTest, ReachesPathsBelowWithoutPassingLinks) {
    for (const BelowCase& c : belowCases) {
        std::error_code error;
        const auto status = folder_.status_below(c.path, error);
        EXPECT_EQ(error.value(), c.error) << c.path;
        EXPECT_EQ(status.has_value(), c.error == 0) << c.path;
        if (status) {
            EXPECT_EQ(status->kind, c.kind) << c.path;
        }
    }
    std::error_code error;
    EXPECT_EQ(folder_.status_below("a/file.txt", error)->size, 5u);
}

// The walk kept for kernels without openat2 answers as the kernel does.
TEST_F(FolderHandleTest, TheComponentWalkAgreesWithTheKernelsLookup) {
    for (const int flags : {O_PATH, O_RDONLY | O_NONBLOCK}) {
        for (const BelowCase& c : belowCases) {
            const int kernel = platform::posix::open_below(descriptor_, c.path, flags);
            const int walk = platform::posix::open_below_by_components(descriptor_, c.path, flags);
            EXPECT_EQ(kernel < 0 ? kernel : 0, walk < 0 ? walk : 0) << c.path << " flags " << flags;
            if (kernel >= 0 && walk >= 0) {
                struct stat kernelStatus {};
                struct stat walkStatus {};
                EXPECT_EQ(::fstat(kernel, &kernelStatus), 0);
                EXPECT_EQ(::fstat(walk, &walkStatus), 0);
                EXPECT_EQ(kernelStatus.st_ino, walkStatus.st_ino) << c.path;
            }
            for (const int fd : {kernel, walk}) {
                if (fd >= 0) {
                    ::close(fd);
                }
            }
        }
    }
}

TEST_F(FolderHandleTest, ReadsFilesAndRefusesOtherKinds) {
    char buffer[16] = {};
    std::error_code error;
    EXPECT_EQ(folder_.read_below("a/file.txt", buffer, 3, error), 3u);
    EXPECT_EQ(std::string(buffer, 3), "123");
    EXPECT_EQ(folder_.read_below("a/file.txt", buffer, sizeof buffer, error), 5u);
    EXPECT_FALSE(error);
    EXPECT_EQ(std::string(buffer, 5), "12345");
    const std::pair<const char*, std::errc> refused[] = {
        {"a", std::errc::is_a_directory},
        {"pipe", std::errc::invalid_argument},
        {"link_file", std::errc::too_many_symbolic_link_levels},
        {"link_out/secret.txt", std::errc::too_many_symbolic_link_levels},
        {"missing", std::errc::no_such_file_or_directory},
    };
    for (const auto& [path, expected] : refused) {
        EXPECT_EQ(folder_.read_below(path, buffer, sizeof buffer, error), 0u) << path;
        EXPECT_EQ(error, expected) << path;
    }
}

TEST_F(FolderHandleTest, ListsEntriesWithTheirKindsAndOpensOnlyRealSubfolders) {
    std::vector<std::pair<std::string, platform::EntryKind>> entries;
    std::error_code error;
    folder_.list([&](std::string_view name, platform::EntryKind kind) { entries.emplace_back(name, kind); }, error);
    EXPECT_FALSE(error);
    std::sort(entries.begin(), entries.end());
    using enum platform::EntryKind;
    const std::vector<std::pair<std::string, platform::EntryKind>> expected{{"a", Folder},       {"empty", Folder},
                                                                            {"link_file", Link}, {"link_folder", Link},
                                                                            {"link_out", Link},  {"pipe", Other}};
    EXPECT_EQ(entries, expected);

    platform::FolderHandle sub = folder_.open_subfolder("a", error);
    EXPECT_TRUE(sub.is_open());
    EXPECT_EQ(sub.status_below("sub/deep.txt", error)->kind, File);
    for (const char* name : {"link_folder", "link_out", "a/sub", "..", "", "missing"}) {
        EXPECT_FALSE(folder_.open_subfolder(name, error).is_open()) << name;
        EXPECT_TRUE(error) << name;
    }
}

// Lookups start at the folder itself, wherever it has been moved since it was opened.
TEST_F(FolderHandleTest, LookupsFollowTheOpenedFolderNotItsPath) {
    fs::rename(root_ / "folder", root_ / "moved");
    fs::create_directories(root_ / "folder");
    std::error_code error;
    EXPECT_EQ(folder_.status_below("a/file.txt", error)->kind, platform::EntryKind::File);

    const platform::FolderHandle missing = platform::FolderHandle::open(root_ / "none", error);
    EXPECT_FALSE(missing.is_open());
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

} // namespace
