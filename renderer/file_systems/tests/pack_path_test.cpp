/*
 * Checks the rule that keeps pack paths below their root, first on plain strings through
 * isPackRelativePath, then on an archive with entries that break it. The archive is opened twice,
 * once whole and once limited to a base folder, and listing, size, existence, loading and the
 * printed warnings are compared for the two views.
 */
#include <gtest/gtest.h>

#include "pack_fixtures.h"
#include "vaelo/file_system_zip.h"
#include "vaelo/pack_path.h"

namespace Vaelo::testing {
namespace {

TEST(PackPaths, OnlyPathsThatStayBelowThePackRootAreAccepted) {
    struct Case {
        const char* path;
        bool accepted;
    };
    // Both slashes separate components. Dots inside a longer name, as in "..a/b..", are harmless,
    // while a ".." component is refused even where the path would resolve inside the pack, as
    // "a\..\x.png" does.
    const Case cases[] = {
        {"a.png", true}, {"sub/a.png", true},    {"sub\\a.png", true},     {"..a/b..", true},       {"a/./b.png", true},
        {"", false},     {"/etc/passwd", false}, {"\\share\\x", false},    {"C:x.png", false},      {"c:/x.png", false},
        {"..", false},   {"../x.png", false},    {"a/../../x.png", false}, {"a\\..\\x.png", false}, {"a/..", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isPackRelativePath(c.path), c.accepted) << c.path;
    }
}

// An archive entry whose name leaves the pack, or the base folder the pack is limited to, is
// not listed and cannot be read; the others are.
TEST(PackPaths, ArchiveEntriesThatLeaveTheirFolderAreRefused) {
    ScratchFolder scratch;
    using zip_archive::testing::stored_entry;
    const Bytes content = {1, 2, 3};
    writeFile(scratch / "pack.vlz", zip_archive::testing::write_zip({
                                        stored_entry("../x.png", content),
                                        stored_entry("/abs.png", content),
                                        stored_entry("base/../escape.png", content),
                                        stored_entry("base/inside.png", content),
                                        stored_entry("top.png", content),
                                    }));
    ::testing::internal::CaptureStderr();
    const auto whole = FileSystemZip::create(scratch / "pack.vlz", "");
    const auto based = FileSystemZip::create(scratch / "pack.vlz", "base");
    // Taken before the assertions, so that an early return from one of them does not leave stderr
    // captured.
    const std::string warnings = ::testing::internal::GetCapturedStderr();
    ASSERT_NE(whole, nullptr);
    ASSERT_NE(based, nullptr);
    std::vector<std::string> wholeFiles = listFiles(*whole);
    std::sort(wholeFiles.begin(), wholeFiles.end());
    EXPECT_EQ(wholeFiles, (std::vector<std::string>{"base/inside.png", "top.png"}));
    // Names are relative to the base folder: "base/inside.png" becomes "inside.png", and "top.png"
    // is left out.
    EXPECT_EQ(listFiles(*based), std::vector<std::string>{"inside.png"});
    for (const char* name : {"../x.png", "/abs.png", "base/../escape.png"}) {
        EXPECT_EQ(whole->getSize(name), 0u) << name;
        // A size of 0 alone could mean an empty file; the failed load tells a refused entry apart.
        EXPECT_FALSE(loadFile(*whole, name)) << name;
    }
    EXPECT_FALSE(based->exists("../escape.png"));
    EXPECT_EQ(loadFile(*based, "inside.png"), content);
    const std::string archive = (scratch / "pack.vlz").string();
    // The whole view refuses three entries; the based view counts just "base/../escape.png", as
    // the other two do not start with its folder.
    EXPECT_EQ(warnings, "[WARN] 3 entries of " + archive + " name paths outside the pack and are not listed.\n" +
                            "[WARN] 1 entries of " + archive + " name paths outside the pack and are not listed.\n");
}

} // namespace
} // namespace Vaelo::testing
