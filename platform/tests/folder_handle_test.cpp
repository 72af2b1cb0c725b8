/*
 * Checks that a folder handle looks up, reads, lists and opens what lies below its folder, and
 * refuses links and ways out with a definite error. The fixture builds a fresh tree for each test
 * and, on POSIX systems, opens its folder twice: as a FolderHandle and as a plain descriptor. One
 * table of paths and expected answers feeds both the handle's lookup and the comparison of the two
 * POSIX lookups. The handle's checks leave out rows that need links or a pipe where the system has
 * none.
 */
#include "platform/folder_handle.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "platform/read_only_file.h"
#include "platform/testing/system.h"
#ifndef _WIN32
#include "posix/open_below.h"
#endif

namespace fs = std::filesystem;

namespace {

// A folder with files, a subfolder, links that stay inside and lead out, and a pipe (where the
// system has them); beside it a folder that must never be reached through it.
class FolderHandleTest : public ::testing::Test {
protected:
    FolderHandleTest()
        : root_(fs::path(::testing::TempDir()) / ("platform_folder_handle_test_" + std::to_string(getpid()))) {
        // A run that ended early may have left a tree under the same process id; mkfifo would then
        // fail with EEXIST.
        fs::remove_all(root_);
        fs::create_directories(root_ / "folder/a/sub");
        fs::create_directories(root_ / "folder/empty");
        fs::create_directories(root_ / "outside");
        std::ofstream(root_ / "folder/a/file.txt") << "12345";
        std::ofstream(root_ / "folder/a/sub/deep.txt") << "deep";
        std::ofstream(root_ / "outside/secret.txt") << "secret";
        using platform::testing::make_symbolic_link;
        // The chain stops at the first link that cannot be made, so links_ is true only when all
        // three exist. Relative targets are resolved from the folder that holds the link.
        links_ = make_symbolic_link("a/file.txt", root_ / "folder/link_file") &&
                 make_symbolic_link("a", root_ / "folder/link_folder", true) &&
                 make_symbolic_link(root_ / "outside", root_ / "folder/link_out", true);
#ifndef _WIN32
        EXPECT_EQ(mkfifo((root_ / "folder/pipe").c_str(), 0600), 0);
        // A second way into the same folder, for the POSIX functions that take a plain descriptor.
        // O_PATH is enough to start lookups from, though not to read the folder.
        descriptor_ = ::open((root_ / "folder").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
        std::error_code error;
        folder_ = platform::FolderHandle::open(root_ / "folder", error);
        EXPECT_FALSE(error);
    }
    ~FolderHandleTest() override {
#ifndef _WIN32
        ::close(descriptor_);
#endif
        // Given up before the removal, since Windows can refuse to delete a folder that is still
        // open.
        folder_ = {};
        fs::remove_all(root_);
    }

    fs::path root_;
    platform::FolderHandle folder_;
    bool links_ = false;
#ifndef _WIN32
    int descriptor_ = -1;
#endif
};

struct BelowCase {
    const char* path;
    int error; // 0: reached
    // Compared only when a status came back, so the {} of the failing rows is never looked at.
    platform::EntryKind kind;
    bool link = false; // needs the folder's links
    bool pipe = false; // needs its pipe
};

#ifdef _WIN32
constexpr bool kPipes = false; // Windows has no named pipes in folders
#else
constexpr bool kPipes = true;
#endif

// Links are refused with ELOOP even when they stay inside, as link_file does, and wherever they
// stand in the path. Climbing out with .. and absolute paths give EXDEV. A slash after a name asks
// for a folder: "a/" is reached, "a/file.txt/" is ENOTDIR.
const BelowCase belowCases[] = {
    {"a/file.txt", 0, platform::EntryKind::File},
    {"a", 0, platform::EntryKind::Folder},
    {"a/", 0, platform::EntryKind::Folder},
    {"a/./sub//deep.txt", 0, platform::EntryKind::File},
    {"pipe", 0, platform::EntryKind::Other, false, true},
    {"missing", ENOENT, {}},
    {"a/missing/deep.txt", ENOENT, {}},
    {"a/file.txt/", ENOTDIR, {}},
    {"a/file.txt/x", ENOTDIR, {}},
    {"", ENOENT, {}},
    {"link_file", ELOOP, {}, true},
    {"link_folder/file.txt", ELOOP, {}, true},
    {"link_out/secret.txt", ELOOP, {}, true},
    {"../outside/secret.txt", EXDEV, {}},
    {"/etc/passwd", EXDEV, {}},
#ifdef _WIN32
    // The system's own separator, drive letters and streams are not taken from a path below.
    {"a\\file.txt", EXDEV, {}},
    {"C:/Windows", EINVAL, {}},
    {"a/file.txt:stream", EINVAL, {}},
#endif
};

TEST_F(FolderHandleTest, ReachesPathsBelowWithoutPassingLinks) {
    for (const BelowCase& c : belowCases) {
        if ((c.link && !links_) || (c.pipe && !kPipes)) {
            continue;
        }
        std::error_code error;
        const auto status = folder_.status_below(c.path, error);
        // The raw value is compared with errno constants, so the handle must report those numbers
        // on Windows too, not the system's own codes.
        EXPECT_EQ(error.value(), c.error) << c.path;
        EXPECT_EQ(status.has_value(), c.error == 0) << c.path;
        if (status) {
            EXPECT_EQ(status->kind, c.kind) << c.path;
        }
    }
    std::error_code error;
    EXPECT_EQ(folder_.status_below("a/file.txt", error)->size, 5u);
    // Five bytes count as 5 here and are not rounded up to a disk block.
    EXPECT_EQ(folder_.status_below("a/file.txt", error)->stored, 5u);
    // A file that is mostly a hole stores what was written of it.
    std::vector<std::uint8_t> bytes(16 << 20, 0);
    // Only the first 4096 of 16 MiB are nonzero; the zeros after them are what can become the
    // hole.
    std::fill_n(bytes.begin(), 4096, 1);
    platform::testing::write_with_holes(root_ / "folder/a/sparse.bin", bytes);
    const auto sparse = folder_.status_below("a/sparse.bin", error);
    ASSERT_TRUE(sparse);
    EXPECT_EQ(sparse->size, 16u << 20);
    platform::FileOpenResult opened;
    // How much gets stored depends on the file system, so no number is fixed here; both ways of
    // asking must agree.
    EXPECT_EQ(sparse->stored, platform::ReadOnlyFile::open(root_ / "folder/a/sparse.bin", opened).stored_bytes());
    // Skipped only at the end, after the rows that need no links have been checked.
    if (!links_) {
        GTEST_SKIP() << "link cases: " << platform::testing::kNoSymbolicLinks;
    }
}

#ifndef _WIN32
// The walk kept for kernels without openat2 answers as the kernel does.
TEST_F(FolderHandleTest, TheComponentWalkAgreesWithTheKernelsLookup) {
    // O_PATH opens nothing for reading, the second set does; its O_NONBLOCK keeps the open from
    // waiting on the pipe, which has no writer.
    for (const int flags : {O_PATH, O_RDONLY | O_NONBLOCK}) {
        for (const BelowCase& c : belowCases) {
            const int kernel = platform::posix::open_below(descriptor_, c.path, flags);
            const int walk = platform::posix::open_below_by_components(descriptor_, c.path, flags);
            // Two successful opens have different descriptor numbers, so both count as 0; failures
            // must be the same negative number. Rows with links need no skip: where a link is
            // absent, both lookups must still fail alike.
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
#endif

TEST_F(FolderHandleTest, ReadsFilesAndRefusesOtherKinds) {
    char buffer[16] = {};
    std::error_code error;
    // The limit of 3 yields the first three bytes; with room for 16, the count is the file's 5.
    // The texts are built from the count, not from a terminator.
    EXPECT_EQ(folder_.read_below("a/file.txt", buffer, 3, error), 3u);
    EXPECT_EQ(std::string(buffer, 3), "123");
    EXPECT_EQ(folder_.read_below("a/file.txt", buffer, sizeof buffer, error), 5u);
    EXPECT_FALSE(error);
    EXPECT_EQ(std::string(buffer, 5), "12345");
    struct Refused {
        const char* path;
        std::errc expected;
        bool link = false;
        bool pipe = false;
    };
    const Refused refused[] = {
        {"a", std::errc::is_a_directory},
        {"pipe", std::errc::invalid_argument, false, true},
        {"link_file", std::errc::too_many_symbolic_link_levels, true},
        {"link_out/secret.txt", std::errc::too_many_symbolic_link_levels, true},
        {"missing", std::errc::no_such_file_or_directory},
    };
    for (const auto& [path, expected, link, pipe] : refused) {
        if ((link && !links_) || (pipe && !kPipes)) {
            continue;
        }
        // An empty file would give 0 as well, so the error is what tells a refusal apart.
        EXPECT_EQ(folder_.read_below(path, buffer, sizeof buffer, error), 0u) << path;
        EXPECT_EQ(error, expected) << path;
    }
}

TEST_F(FolderHandleTest, ListsEntriesWithTheirKindsAndOpensOnlyRealSubfolders) {
    std::vector<std::pair<std::string, platform::EntryKind>> entries;
    std::error_code error;
    folder_.list([&](std::string_view name, platform::EntryKind kind) { entries.emplace_back(name, kind); }, error);
    EXPECT_FALSE(error);
    // The order of a listing is up to the system; the expected entries are written in sorted order
    // to match.
    std::sort(entries.begin(), entries.end());
    using enum platform::EntryKind;
    std::vector<std::pair<std::string, platform::EntryKind>> expected{{"a", Folder}, {"empty", Folder}};
    if (links_) {
        expected.insert(expected.end(), {{"link_file", Link}, {"link_folder", Link}, {"link_out", Link}});
    }
    if (kPipes) {
        expected.emplace_back("pipe", Other);
    }
    EXPECT_EQ(entries, expected);

    platform::FolderHandle sub = folder_.open_subfolder("a", error);
    EXPECT_TRUE(sub.is_open());
    EXPECT_EQ(sub.status_below("sub/deep.txt", error)->kind, File);
    // Only a single name is taken here, so "a/sub" is refused although status_below walks such
    // paths.
    for (const char* name : {"link_folder", "link_out", "a/sub", "..", "", "missing"}) {
        if (!links_ && std::string_view(name).starts_with("link")) {
            continue;
        }
        EXPECT_FALSE(folder_.open_subfolder(name, error).is_open()) << name;
        EXPECT_TRUE(error) << name;
    }
}

// A file's names (hard links) report one identity and their count; another file, another one.
TEST_F(FolderHandleTest, TheNamesOfOneFileShareItsIdentity) {
    std::error_code error;
    fs::create_hard_link(root_ / "folder/a/file.txt", root_ / "folder/a/sub/second.txt", error);
    if (error) {
        GTEST_SKIP() << "no hard links here: " << error.message();
    }
    const auto first = folder_.status_below("a/file.txt", error);
    const auto second = folder_.status_below("a/sub/second.txt", error);
    const auto other = folder_.status_below("a/sub/deep.txt", error);
    ASSERT_TRUE(first && second && other);
    EXPECT_EQ(first->identity, second->identity);
    EXPECT_EQ(first->links, 2u);
    EXPECT_EQ(second->links, 2u);
    EXPECT_EQ(other->links, 1u);
    EXPECT_NE(first->identity, other->identity);
    // An open file reports the identity its names do.
    platform::FileOpenResult opened;
    EXPECT_EQ(platform::ReadOnlyFile::open(root_ / "folder/a/sub/second.txt", opened).identity(), first->identity);
}

// Lookups start at the folder itself, wherever it has been moved since it was opened.
TEST_F(FolderHandleTest, LookupsFollowTheOpenedFolderNotItsPath) {
    if (platform::testing::under_wine()) {
        // Wine 8.0 answers STATUS_INVALID_HANDLE to a lookup relative to a folder handle once
        // the folder has been renamed.
        GTEST_SKIP() << "Wine loses a folder handle's lookups when the folder is renamed";
    }
    fs::rename(root_ / "folder", root_ / "moved");
    fs::create_directories(root_ / "folder");
    std::error_code error;
    const auto status = folder_.status_below("a/file.txt", error);
    ASSERT_TRUE(status) << error.message();
    EXPECT_EQ(status->kind, platform::EntryKind::File);

    const platform::FolderHandle missing = platform::FolderHandle::open(root_ / "none", error);
    EXPECT_FALSE(missing.is_open());
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

} // namespace
