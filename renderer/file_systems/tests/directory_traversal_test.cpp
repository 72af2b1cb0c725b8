#include <gtest/gtest.h>

#include <algorithm>

#include "pack_fixtures.h"
#include "platform/testing/system.h"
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
        using platform::testing::make_symbolic_link;
        links = make_symbolic_link(scratch / "outside/secret.txt", scratch / "pack/link_out.txt") &&
                make_symbolic_link("../outside/secret.txt", scratch / "pack/relative_link_out.txt") &&
                make_symbolic_link(scratch / "outside", scratch / "pack/linked_folder", true) &&
                make_symbolic_link("inside.txt", scratch / "pack/link_in.txt") &&
                make_symbolic_link("sub", scratch / "pack/sub_link", true) &&
                make_symbolic_link(scratch / "pack", scratch / "pack_link", true);
    }
    void SetUp() override {
        if (!links) {
            GTEST_SKIP() << platform::testing::kNoSymbolicLinks;
        }
    }

    ScratchFolder scratch;
    bool links = false;
    const Bytes secret = to_bytes("secret");
};

TEST_F(PackFolderTraversal, NoPathReadsOutsideThePack) {
    FileSystemDirectory pack(scratch / "pack");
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
    // Asked of the system, then of the pack's listing.
    for (const bool listed : {false, true}) {
        if (listed) {
            listFiles(pack);
        }
        for (const char* path : refused) {
            Bytes buffer(secret.size(), 0xEE);
            EXPECT_FALSE(pack.load(path, buffer.data(), buffer.size())) << path;
            EXPECT_EQ(buffer, Bytes(secret.size(), 0xEE)) << path;
            EXPECT_EQ(pack.getSize(path), 0u) << path;
            EXPECT_FALSE(pack.exists(path)) << path;
            EXPECT_EQ(pack.makeCanonical(path), "") << path;
        }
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

// After a listing, name queries answer from it; what changed on disk since must still never
// lead a read out of the pack.
TEST_F(PackFolderTraversal, NamesChangedIntoLinksAfterListingReadNothingOutside) {
    writeFile(scratch / "outside/nested.txt", secret);
    FileSystemDirectory pack(scratch / "pack");
    listFiles(pack);
    // A listed file and a listed folder replaced by links out, and a new link out.
    fs::remove(scratch / "pack/inside.txt");
    fs::create_symlink(scratch / "outside/secret.txt", scratch / "pack/inside.txt");
    fs::remove_all(scratch / "pack/sub");
    fs::create_directory_symlink(scratch / "outside", scratch / "pack/sub");
    fs::create_symlink(scratch / "outside/secret.txt", scratch / "pack/new_link.txt");
    for (const char* path : {"inside.txt", "sub/nested.txt", "new_link.txt"}) {
        Bytes buffer(secret.size(), 0xEE);
        EXPECT_FALSE(pack.load(path, buffer.data(), buffer.size())) << path;
        EXPECT_EQ(buffer, Bytes(secret.size(), 0xEE)) << path;
        EXPECT_EQ(pack.getSize(path), 0u) << path;
    }
    EXPECT_EQ(pack.makeCanonical("new_link.txt"), "");
    // Listed again, the pack no longer holds them.
    listFiles(pack);
    for (const char* path : {"inside.txt", "sub/nested.txt", "new_link.txt"}) {
        EXPECT_FALSE(pack.exists(path)) << path;
        EXPECT_EQ(pack.makeCanonical(path), "") << path;
    }
}

// Answers from a listing agree with the system's, whatever the disk does with letter case and
// Unicode forms.
TEST_F(PackFolderTraversal, ListedAnswersAgreeWithTheSystems) {
    writeFile(scratch / "pack/Twin.txt", to_bytes("upper"));
    writeFile(scratch / "pack/twin.txt", to_bytes("lower"));
    writeFile(scratch / "pack/caf\xC3\xA9/file.txt", to_bytes("nfc"));
    const char* paths[] = {
        "inside.txt",
        "Inside.txt",
        "INSIDE.TXT",
        "sub",
        "Sub",
        "sub/nested.txt",
        "SUB/nested.txt",
        "sub/Nested.txt",
        "sub/missing.txt",
        "missing/nested.txt",
        "inside.txt/x",
        "Twin.txt",
        "twin.txt",
        "TWIN.TXT",
        "link_in.txt",
        "sub_link/nested.txt",
        "link_out.txt",
        "linked_folder/secret.txt",
        "caf\xC3\xA9/file.txt",
        "cafe\xCC\x81/file.txt",
        "CAF\xC3\x89/file.txt",
        "caf\xC3\xA9/FILE.TXT",
    };
    const FileSystemDirectory unlisted(scratch / "pack");
    FileSystemDirectory listed(scratch / "pack");
    listFiles(listed);
    for (const char* path : paths) {
        EXPECT_EQ(listed.exists(path), unlisted.exists(path)) << path;
        EXPECT_EQ(listed.makeCanonical(path), unlisted.makeCanonical(path)) << path;
    }
}

// Files added after a listing load by name; `exists` knows them once the pack is listed again,
// and at once in a folder whose names the listing cannot vouch for (not all ASCII).
TEST_F(PackFolderTraversal, FilesAddedAfterListingLoad) {
    writeFile(scratch / "pack/caf\xC3\xA9/file.txt", to_bytes("nfc"));
    FileSystemDirectory pack(scratch / "pack");
    listFiles(pack);
    writeFile(scratch / "pack/sub/added.txt", to_bytes("added"));
    writeFile(scratch / "pack/caf\xC3\xA9/added.txt", to_bytes("added"));
    EXPECT_EQ(loadFile(pack, "sub/added.txt"), to_bytes("added"));
    EXPECT_FALSE(pack.exists("sub/added.txt"));
    EXPECT_TRUE(pack.exists("caf\xC3\xA9/added.txt"));
    listFiles(pack);
    EXPECT_TRUE(pack.exists("sub/added.txt"));
}

TEST_F(PackFolderTraversal, AFolderThatCannotBeListedThrows) {
    FileSystemDirectory missing(scratch / "missing");
    EXPECT_THROW(missing.begin(), fs::filesystem_error);
    EXPECT_FALSE(missing.exists("inside.txt"));
}

} // namespace
} // namespace Vaelo::testing
