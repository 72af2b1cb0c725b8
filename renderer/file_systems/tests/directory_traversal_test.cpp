#include <gtest/gtest.h>

#include <algorithm>

#include "pack_fixtures.h"
#include "vaelo/file_system_directory.h"

namespace Vaelo::testing {
namespace {

namespace fs = std::filesystem;
using zip_archive::testing::to_bytes;

// A pack folder beside a folder whose file must never be read through the pack, with links
// out of the pack (to the file, to its folder) and one inside it.
class PackFolderTraversal : public ::testing::Test {
protected:
    PackFolderTraversal() {
        writeFile(scratch / "outside/secret.txt", secret);
        writeFile(scratch / "pack/inside.txt", to_bytes("inside"));
        writeFile(scratch / "pack/sub/nested.txt", to_bytes("nested"));
        fs::create_symlink(scratch / "outside/secret.txt", scratch / "pack/link_out.txt");
        fs::create_symlink("../outside/secret.txt", scratch / "pack/relative_link_out.txt");
        fs::create_directory_symlink(scratch / "outside", scratch / "pack/linked_folder");
        fs::create_symlink("inside.txt", scratch / "pack/link_in.txt");
        fs::create_directory_symlink("sub", scratch / "pack/sub_link");
        fs::create_directory_symlink(scratch / "pack", scratch / "pack_link");
    }

    ScratchFolder scratch;
    const Bytes secret = to_bytes("secret");
};

TEST_F(PackFolderTraversal, NoPathReadsOutsideThePack) {
    const FileSystemDirectory pack(scratch / "pack");
    const std::string absolute = (scratch / "outside/secret.txt").string();
    const char* refused[] = {
        "",
        "../outside/secret.txt",
        "sub/../../outside/secret.txt",
        "sub/../inside.txt", // a ".." that stays inside is refused all the same
        absolute.c_str(),
        "link_out.txt",
        "relative_link_out.txt",
        "linked_folder/secret.txt",
        "linked_folder",
    };
    for (const char* path : refused) {
        Bytes buffer(secret.size(), 0xEE);
        EXPECT_FALSE(pack.load(path, buffer.data(), buffer.size())) << path;
        EXPECT_EQ(buffer, Bytes(secret.size(), 0xEE)) << path;
        EXPECT_EQ(pack.getSize(path), 0u) << path;
        EXPECT_FALSE(pack.exists(path)) << path;
        EXPECT_EQ(pack.makeCanonical(path), "") << path;
    }
}

TEST_F(PackFolderTraversal, LinksInsideThePackAndALinkedPackFolderWork) {
    for (const char* base : {"pack", "pack_link"}) {
        SCOPED_TRACE(base);
        FileSystemDirectory pack(scratch / base);
        EXPECT_EQ(loadFile(pack, "link_in.txt"), to_bytes("inside"));
        EXPECT_EQ(pack.makeCanonical("link_in.txt"), "inside.txt");
        EXPECT_EQ(loadFile(pack, "sub/nested.txt"), to_bytes("nested"));
        EXPECT_TRUE(pack.exists("sub"));
        // A linked folder inside the pack, and dot components, resolve to the names they stand for.
        const std::string nested = (fs::path("sub") / "nested.txt").string();
        EXPECT_EQ(loadFile(pack, "sub_link/nested.txt"), to_bytes("nested"));
        EXPECT_EQ(pack.makeCanonical("sub_link/nested.txt"), nested);
        EXPECT_EQ(pack.makeCanonical("./sub/./nested.txt"), nested);
        EXPECT_EQ(pack.makeCanonical("inside.txt/"), "");
        EXPECT_EQ(pack.makeCanonical("inside.txt/."), "");
        // The listing names files below the folder whatever path the folder was given by.
        std::vector<std::string> files = listFiles(pack);
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, (std::vector<std::string>{"inside.txt", "inside.txt", nested}));
    }
}

TEST_F(PackFolderTraversal, ListingSkipsLinksThatLeaveThePack) {
    FileSystemDirectory pack(scratch / "pack");
    std::vector<std::string> files = listFiles(pack);
    std::sort(files.begin(), files.end());
    // A link inside the pack is listed under the name of the file it leads to.
    const std::vector<std::string> expected{"inside.txt", "inside.txt", (fs::path("sub") / "nested.txt").string()};
    EXPECT_EQ(files, expected);
}

TEST_F(PackFolderTraversal, AFolderThatCannotBeListedThrows) {
    FileSystemDirectory missing(scratch / "missing");
    EXPECT_THROW(missing.begin(), fs::filesystem_error);
    EXPECT_FALSE(missing.exists("inside.txt"));
}

} // namespace
} // namespace Vaelo::testing
