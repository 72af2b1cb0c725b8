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

// A path with empty or "." components is looked up as the plain path it stands for, in one step:
// after the folder was listed, whatever answers the plain path answers it too (where the listing
// vouches for the folder's names, a file added since is seen by neither). What leaves the pack
// stays refused.
TEST(PackFolderPaths, EmptyAndDotStepsAreLookedUpAsThePlainPath) {
    ScratchFolder scratch;
    writeFile(scratch / "pack/a/b.png", to_bytes("b"));
    FileSystemDirectory pack(scratch / "pack");
    listFiles(pack);
    writeFile(scratch / "pack/a/added.png", to_bytes("added"));
    const std::string plain = (fs::path("a") / "b.png").string();
    for (const char* path : {"a/b.png", "a//b.png", "./a/b.png", "a/./b.png", ".//a//.//b.png"}) {
        EXPECT_TRUE(pack.exists(path)) << path;
        EXPECT_EQ(pack.makeCanonical(path), plain) << path;
        EXPECT_EQ(pack.getSize(path), 1u) << path;
        EXPECT_EQ(loadFile(pack, path), to_bytes("b")) << path;
    }
    const bool addedSeen = pack.exists("a/added.png");
#ifndef _WIN32
    // A folder of ASCII names on a system that matches names exactly: the listing answers.
    EXPECT_FALSE(addedSeen);
#endif
    for (const char* path : {"a//added.png", "./a/./added.png"}) {
        EXPECT_EQ(pack.exists(path), addedSeen) << path;
        EXPECT_EQ(pack.getSize(path), 5u) << path;
    }
    const std::string absolute = (scratch / "pack/a/b.png").string();
    for (const char* path : {"a/../a/b.png", "a/./../a/b.png", "//", absolute.c_str()}) {
        EXPECT_FALSE(pack.exists(path)) << path;
        EXPECT_EQ(pack.makeCanonical(path), "") << path;
        EXPECT_EQ(pack.getSize(path), 0u) << path;
    }
}

// A path through links resolves to what the system resolves it to, one component at a time, however
// deep its folders lie: a link at the top of folders deeper than the listing goes, a chain of links,
// links that step up and down inside the pack, an absolute link into it. Links in a loop, or up
// past the pack folder, name nothing, and asking for them throws nothing. The listing names a link
// to a file by the file's own path.
TEST(PackFolderPaths, PathsThroughLinksResolveAsTheSystemResolvesThem) {
    ScratchFolder scratch;
    constexpr int levels = 70;
    std::string deep;
    for (int level = 0; level < levels; level++) {
        deep += "d/";
    }
    const auto below = [&](int skipped) { return deep.substr(2 * static_cast<std::size_t>(skipped)); };
    writeFile(scratch / ("pack/" + deep + "x.png"), to_bytes("x"));
    writeFile(scratch / "pack/d/d/y.png", to_bytes("y"));
    using platform::testing::make_symbolic_link;
    const fs::path pack = scratch / "pack";
    if (!make_symbolic_link("d", pack / "top", true)) {
        GTEST_SKIP() << platform::testing::kNoSymbolicLinks;
    }
    make_symbolic_link("chain2", pack / "chain1", true);
    make_symbolic_link("d/d", pack / "chain2", true);
    make_symbolic_link("d/d/..", pack / "up", true);
    make_symbolic_link("../..", pack / "d/d/back", true);
    make_symbolic_link("../../..", pack / "d/d/out", true);
    make_symbolic_link(pack / "d", pack / "absolute", true);
    make_symbolic_link("loop2", pack / "loop1");
    make_symbolic_link("loop1", pack / "loop2");
    make_symbolic_link("d/d/y.png", pack / "near.png");
    const std::string x = deep + "x.png";
    const struct {
        std::string path;
        std::string resolved; // empty: names nothing
    } cases[] = {
        {"top/" + below(1) + "x.png", x},
        {"chain1/" + below(2) + "x.png", x},
        {"up/" + below(1) + "x.png", x},
        {"d/d/back/" + x, x},
        {"d/d/back/d/d/back/top/" + below(1) + "x.png", x},
        {"absolute/" + below(1) + "x.png", x},
        {"top/d/../d/y.png", ""}, // a ".." of the path itself stays refused
        {"near.png", "d/d/y.png"},
        {"top/d/missing.png", "d/d/missing.png"},
        {"loop1", ""},
        {"loop1/x.png", ""},
        {"d/d/out/pack/d/d/y.png", ""},
    };
    for (const bool listed : {false, true}) {
        SCOPED_TRACE(listed ? "listed" : "asked of the system");
        FileSystemDirectory folder(pack);
        if (listed) {
            ::testing::internal::CaptureStderr();
            const std::vector<std::string> files = listFiles(folder);
            EXPECT_NE(::testing::internal::GetCapturedStderr().find("64 levels deep"), std::string::npos);
            EXPECT_EQ(std::count(files.begin(), files.end(), (fs::path("d") / "d" / "y.png").string()), 2);
        }
        for (const auto& c : cases) {
            const bool found = !c.resolved.empty() && c.resolved.find("missing") == std::string::npos;
            if (found) {
                // What the system itself resolves the path to.
                const fs::path system = fs::canonical(pack / c.path).lexically_relative(fs::canonical(pack));
                ASSERT_EQ(system.generic_string(), c.resolved) << c.path;
            }
            std::string resolved = folder.makeCanonical(c.path);
            std::replace(resolved.begin(), resolved.end(), '\\', '/');
            EXPECT_EQ(resolved, found ? c.resolved : "") << c.path;
            EXPECT_EQ(folder.exists(c.path), found) << c.path;
            EXPECT_EQ(loadFile(folder, c.path).has_value(), found) << c.path;
        }
    }
}

// A file of several names (hard links) has one canonical path, the first of its names asked for,
// however it is asked; each name still reads it, and a file of one name keeps its own.
TEST(PackFolderPaths, AFileOfSeveralNamesHasOneCanonicalPath) {
    ScratchFolder scratch;
    writeFile(scratch / "pack/one.png", to_bytes("shared"));
    writeFile(scratch / "pack/other.png", to_bytes("other"));
    std::error_code error;
    fs::create_directories(scratch / "pack/sub");
    fs::create_hard_link(scratch / "pack/one.png", scratch / "pack/sub/two.png", error);
    if (!error) {
        fs::create_hard_link(scratch / "pack/one.png", scratch / "pack/three.png", error);
    }
    if (error) {
        GTEST_SKIP() << "no hard links here: " << error.message();
    }
    for (const bool listed : {false, true}) {
        SCOPED_TRACE(listed ? "listed" : "asked of the system");
        FileSystemDirectory pack(scratch / "pack");
        if (listed) {
            listFiles(pack);
        }
        const std::string first = (fs::path("sub") / "two.png").string();
        for (const char* path : {"sub/two.png", "one.png", "./three.png", "sub//two.png"}) {
            EXPECT_EQ(pack.makeCanonical(path), first) << path;
            EXPECT_EQ(loadFile(pack, path), to_bytes("shared")) << path;
        }
        EXPECT_EQ(pack.makeCanonical("other.png"), "other.png");
    }
}

} // namespace
} // namespace Vaelo::testing
