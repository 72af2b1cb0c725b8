/*
 * Resolves the entries of a replacement database to files in a pack and checks what comes out: the
 * map of records by hash, the list of missing hashes and the set of paths to preload. The naming,
 * ordering and error rules run against an in-memory listing, where the order of files and the
 * handling of letter case can be chosen. The rules about explicit paths run twice, on a real
 * folder and on a real archive with the same names. Each test builds its database through one
 * helper, scans into an empty map and compares the map's paths or whole records.
 */
#include "vaelo/replacement_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "pack_fixtures.h"
#include "platform/testing/system.h"
#include "vaelo/file_system_directory.h"
#include "vaelo/file_system_zip.h"
#include "zip_archive/testing/zip_writer.h"

namespace Vaelo {
namespace {

using Op = ReplacementOperation;
using Shift = ReplacementShift;

// Files listed in the given order. `makeCanonical` returns the stored name of the file that
// matches ignoring letter case, as on a disk that ignores case, or returns its argument as an
// archive does; `exists` is exact. A file named in `failing` makes `exists` throw.
class FakeFileSystem : public FileSystem {
public:
    // The initialisers run in the order the members are declared, so `endIterator` can rely on the
    // stored `files`. It has to say `this->files`, because the parameter of the same name has
    // already been moved from and would give the wrong size and a reference that dangles after the
    // constructor.
    explicit FakeFileSystem(std::vector<std::string> files, bool foldsCase = false, std::string failing = {})
        : files(std::move(files)), foldsCase(foldsCase), failing(std::move(failing)),
          endIterator(std::make_shared<Iterator>(this->files, this->files.size())) {}

    // Each call starts a fresh iterator at position 0, so one file system can be listed more than
    // once.
    std::shared_ptr<FileSystemIteratorImplementation> begin() override { return std::make_shared<Iterator>(files, 0); }
    std::shared_ptr<FileSystemIteratorImplementation> end() override { return endIterator; }
    // Loading always fails and sizes are 0, so a scan that finds records here has found them by
    // name alone.
    bool load(const std::string&, uint8_t*, uint64_t) const override { return false; }
    uint64_t getSize(const std::string&) const override { return 0; }
    bool exists(const std::string& path) const override {
        // An empty `failing` means that no path fails. Without this check, asking for the empty
        // path would match it and throw by default.
        if (!failing.empty() && path == failing) {
            throw std::filesystem::filesystem_error("exists", path, std::make_error_code(std::errc::io_error));
        }
        return std::find(files.begin(), files.end(), path) != files.end();
    }
    // With `foldsCase`, "textures/STONE.PNG" gives back the listed "Textures/Stone.png". The first
    // match in listing order is returned in its stored spelling, backslashes included, and an
    // empty string when nothing matches.
    std::string makeCanonical(const std::string& path) const override {
        if (!foldsCase) {
            return path;
        }
        // Like a Windows disk: letter case and separators do not tell names apart.
        auto folded = [](std::string name) {
            std::replace(name.begin(), name.end(), '\\', '/');
            return toLower(std::move(name));
        };
        const auto found = std::find_if(files.begin(), files.end(),
                                        [&](const std::string& file) { return folded(file) == folded(path); });
        return found == files.end() ? std::string() : *found;
    }

private:
    class Iterator : public FileSystemIteratorImplementation {
    public:
        Iterator(const std::vector<std::string>& files, std::size_t position) : files(files), position(position) {}
        const std::string& value() override { return files[position]; }
        void increment() override { position++; }
        bool equals(const FileSystemIteratorImplementation& other) const override {
            // The cast is valid only for iterators of this class, and only positions are compared,
            // so both sides must come from the same file system.
            return position == static_cast<const Iterator&>(other).position;
        }

    private:
        // A reference into the owning file system, so an iterator must not outlive it.
        const std::vector<std::string>& files;
        std::size_t position;
    };

    std::vector<std::string> files;
    bool foldsCase;
    std::string failing;
    std::shared_ptr<FileSystemIteratorImplementation> endIterator;
};

// Takes entries in the order that decides which of several with one hash comes first. The hash
// index is built after the last entry is added, so that lookups by hash cover them all.
ReplacementDatabase databaseOf(std::vector<ReplacementTexture> textures,
                               ReplacementAutoPath autoPath = ReplacementAutoPath::Vaelo) {
    ReplacementDatabase database;
    database.configuration.autoPath = autoPath;
    for (const ReplacementTexture& texture : textures) {
        database.textures.push_back(texture);
    }
    database.buildHashIndex();
    return database;
}

// hash -> relative path of every record.
std::map<std::uint64_t, std::string> pathsOf(const ReplacementResolvedPathMap& map) {
    // A sorted map, so the result compares with a literal whatever order the records come in.
    std::map<std::uint64_t, std::string> paths;
    for (const auto& [hash, record] : map) {
        paths[hash] = record.relativePath;
    }
    return paths;
}

// One listing, scanned with a database that holds a single entry without a path.
struct AutoPathCase {
    const char* name;
    ReplacementAutoPath autoPath;
    std::vector<std::string> listing;
    // The vaelo hash first, then the rice hash.
    ReplacementHashes hashes;
    // Empty: no record.
    std::string expected;
};

// The key taken from a file name is put in lower case, while the entry's hash text is used as it
// stands. So "x/ABCDEF0123456789.PNG" is found by "abcdef0123456789", but upper-case hash text
// finds nothing, even in a listing with the same digits. In the rice cases,
// "name#1A2B3C4D#0#2_all.png" gives the key "1a2b3c4d#0#2". When two files share a key, the one
// listed later replaces the earlier.
TEST(ReplacementScan, EntriesWithoutPathFindFilesByNamingConvention) {
    const auto vaelo = ReplacementAutoPath::Vaelo;
    const auto rice = ReplacementAutoPath::Rice;
    const std::string h = "abcdef0123456789";
    const AutoPathCase cases[] = {
        {"later listing wins",
         vaelo,
         {"x/ABCDEF0123456789.PNG", "y/abcdef0123456789.dds"},
         {h, ""},
         "y/abcdef0123456789.dds"},
        {"later listing wins, other order",
         vaelo,
         {"y/abcdef0123456789.dds", "x/ABCDEF0123456789.PNG"},
         {h, ""},
         "x/ABCDEF0123456789.PNG"},
        {"key ends at the first dot",
         vaelo,
         {"0123456789ABCDEF.alt.png"},
         {"0123456789abcdef", ""},
         "0123456789ABCDEF.alt.png"},
        {"upper-case hash text finds nothing", vaelo, {"abcdef0123456789.png"}, {"ABCDEF0123456789", ""}, ""},
        {"backslash listing", vaelo, {"dir\\sub\\abcdef0123456789.png"}, {h, ""}, "dir/sub/abcdef0123456789.png"},
        {"unknown extension", vaelo, {"notes.txt"}, {"notes", ""}, ""},
        {"dot-only name has no extension", vaelo, {".png"}, {"", ""}, ""},
        {"dot-only name under a folder", vaelo, {"dir/.png"}, {"", ""}, ""},
        {"rice key between first # and last _",
         rice,
         {"pack/name#1A2B3C4D#0#2_all.png"},
         {h, "1a2b3c4d#0#2"},
         "pack/name#1A2B3C4D#0#2_all.png"},
        {"rice key looked up as stored", rice, {"name#1a2b3c4d#0#2_all.png"}, {h, "1A2B3C4D#0#2"}, ""},
        {"rice name without #", rice, {"name_1a2b3c4d_all.png"}, {h, "1a2b3c4d"}, ""},
        {"rice _ before #", rice, {"name_all#1a2b.png"}, {h, ""}, ""},
        {"rice ignores the vaelo hash", rice, {"abcdef0123456789.png"}, {h, ""}, ""},
    };
    for (const AutoPathCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFileSystem fileSystem(c.listing);
        // The empty path is what sends the entry to the lookup by naming convention.
        const ReplacementDatabase database = databaseOf({{"", c.hashes}}, c.autoPath);
        ReplacementResolvedPathMap map;
        // Both collecting pointers may be null, in which case only the map is filled.
        scanReplacementFiles(database, fileSystem, 0, map, false, nullptr, nullptr);
        if (c.expected.empty()) {
            // The message is evaluated only when the check fails, and then the map has an element
            // for `begin()` to refer to.
            EXPECT_TRUE(map.empty()) << map.begin()->second.relativePath;
        } else {
            // This has to stop the case on failure, since the next lines read the first element.
            ASSERT_EQ(map.size(), 1u);
            // Records are keyed by the vaelo hash even when the file was found by its rice hash.
            EXPECT_EQ(map.begin()->first, parseHexHash(c.hashes.vaelo));
            EXPECT_EQ(map.begin()->second.relativePath, c.expected);
        }
    }
}

// The same pack as a folder and as an archive.
class ScanPackKinds : public ::testing::TestWithParam<bool> {
protected:
    // The parameter is true for the archive and false for the folder.
    bool zip() const { return GetParam(); }

    // Writes every name with the same few bytes, which are no image, so the scan has to decide by
    // names alone. Opening the archive can give null, which is why the tests check the pack before
    // they use it.
    std::unique_ptr<FileSystem> makePack(const std::vector<std::string>& names) {
        const auto content = zip_archive::testing::to_bytes("image");
        if (zip()) {
            std::vector<zip_archive::testing::WriterEntry> entries;
            for (const std::string& name : names) {
                entries.push_back(zip_archive::testing::stored_entry(name, content));
            }
            testing::writeFile(scratch / "pack.vlz", zip_archive::testing::write_zip(entries));
            return FileSystemZip::create(scratch / "pack.vlz", "");
        }
        for (const std::string& name : names) {
            testing::writeFile(scratch / ("pack/" + name), content);
        }
        return std::make_unique<FileSystemDirectory>(scratch / "pack");
    }

    // Outlives the pack made in it, because the test holds the pack in a local variable that goes
    // before the fixture does.
    testing::ScratchFolder scratch;
};

INSTANTIATE_TEST_SUITE_P(FolderAndArchive, ScanPackKinds, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Archive" : "Folder"; });

TEST_P(ScanPackKinds, ExplicitPathsPreferDdsAndTheFirstFoundEntryPerHash) {
    auto pack = makePack({"textures/stone.png", "textures/stone.dds", "textures/moss.png", "textures/Case.png",
                          "two/a.png", "two/b.png"});
    ASSERT_NE(pack, nullptr);
    const ReplacementDatabase database = databaseOf({
        {"textures/stone.png", {"01", ""}},
        {"textures/moss.dds", {"02", ""}},
        {"textures\\stone.PNG", {"03", ""}},
        {"textures/stone", {"04", ""}},
        {"textures/case.png", {"05", ""}}, // letter case differs: exact names only, where names keep it
        {"textures/gone.png", {"06", ""}},
        // Same hash: the first entry whose file is found wins.
        {"two/missing.png", {"07", ""}},
        {"two/a.png", {"07", ""}},
        {"two/b.png", {"07", ""}},
        {"textures/moss.png", {"0x08", ""}},
    });
    ReplacementResolvedPathMap map;
    std::vector<std::uint64_t> missing;
    scanReplacementFiles(database, *pack, 3, map, false, &missing, nullptr);
    std::map<std::uint64_t, std::string> expected = {
        {0x01, "textures/stone.dds"}, {0x02, "textures/moss.png"}, {0x03, "textures/stone.dds"},
        {0x04, "textures/stone.dds"}, {0x07, "two/a.png"},         {0x08, "textures/moss.png"},
    };
    // Listed in entry order. 0x07 is here although it also has a record: "two/missing.png" is
    // reported when it fails, and "two/a.png" then supplies the record. "two/b.png" exists too but
    // comes after a record was made, so it changes nothing.
    std::vector<std::uint64_t> expectedMissing = {0x05, 0x06, 0x07};
#ifdef _WIN32
    // Windows' folder names ignore case: there the folder answers the other spelling.
    if (!zip()) {
        // The record carries the entry's spelling, not the "Case.png" on the disk.
        expected[0x05] = "textures/case.png";
        expectedMissing = {0x06, 0x07};
    }
#endif
    EXPECT_EQ(pathsOf(map), expected);
    EXPECT_EQ(missing, expectedMissing);
    // The layer index is the number passed to the scan, here 3.
    EXPECT_EQ(map.at(0x01).layerIndex, 3u);
    EXPECT_EQ(map.at(0x01).hash, 0x01u);
}

// With the flag set, only .dds files are accepted. Entry "a" has just a.png, so it gets no record,
// yet it is not reported as missing because a file was found. Entry "b.png" still resolves, since
// b.dds is tried first.
TEST_P(ScanPackKinds, FirstExtensionOnlyDropsPngMatchesWithoutCallingThemMissing) {
    auto pack = makePack({"a.png", "b.dds", "b.png"});
    ASSERT_NE(pack, nullptr);
    const ReplacementDatabase database = databaseOf({{"a", {"0a", ""}}, {"b.png", {"0b", ""}}});
    ReplacementResolvedPathMap map;
    std::vector<std::uint64_t> missing;
    scanReplacementFiles(database, *pack, 0, map, true, &missing, nullptr);
    EXPECT_EQ(pathsOf(map), (std::map<std::uint64_t, std::string>{{0x0B, "b.dds"}}));
    EXPECT_TRUE(missing.empty());
}

TEST_P(ScanPackKinds, PathsLeadingOutOfThePackAreMissing) {
    // A file beside the pack, and (in a folder) a link inside the pack that leads to it.
    testing::writeFile(scratch / "secret.png", zip_archive::testing::to_bytes("outside"));
    // The pack comes before the link, because writing its file is what creates the folder the link
    // is placed in.
    auto pack = makePack({"inside.png"});
    ASSERT_NE(pack, nullptr);
    // Only the folder gets the link. In the archive "link.png" is simply a name that is not there,
    // so both kinds expect the same result.
    if (!zip() && !platform::testing::make_symbolic_link(scratch / "secret.png", scratch / "pack/link.png")) {
        GTEST_SKIP() << platform::testing::kNoSymbolicLinks;
    }
    const std::string absolute = (scratch / "secret.png").string();
    // The paths leave the pack by a parent step, as an absolute path, through a link, by climbing
    // two levels out of one subfolder, and with a backslash as separator. The last entry is valid
    // and shows that the scan goes on after the refused ones.
    const ReplacementDatabase database = databaseOf({
        {"../secret.png", {"01", ""}},
        {absolute, {"02", ""}},
        {"link.png", {"03", ""}},
        {"sub/../../secret", {"04", ""}},
        {"..\\secret.png", {"05", ""}},
        {"inside.png", {"06", ""}},
    });
    ReplacementResolvedPathMap map;
    std::vector<std::uint64_t> missing;
    scanReplacementFiles(database, *pack, 0, map, false, &missing, nullptr);
    EXPECT_EQ(pathsOf(map), (std::map<std::uint64_t, std::string>{{0x06, "inside.png"}}));
    EXPECT_EQ(missing, (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
}

TEST(ReplacementScan, CanonicalNameOfACaseFoldingFileSystemIsRecorded) {
    FakeFileSystem fileSystem({"Textures/Stone.png", "textures\\Moss.dds"}, /*foldsCase=*/true);
    // The second entry asks for a .png, but its .dds form is tried first and matches
    // "textures\Moss.dds" once case and separators are folded.
    const ReplacementDatabase database =
        databaseOf({{"textures/STONE.PNG", {"01", ""}}, {"TEXTURES/moss.png", {"02", ""}}});
    ReplacementResolvedPathMap map;
    scanReplacementFiles(database, fileSystem, 0, map, false, nullptr, nullptr);
    // The canonical form is recorded, with its separators normalised.
    EXPECT_EQ(pathsOf(map),
              (std::map<std::uint64_t, std::string>{{1, "Textures/Stone.png"}, {2, "textures/Moss.dds"}}));
}

TEST(ReplacementScan, ResolvesOperationsAndShiftsAndCollectsPreloads) {
    FakeFileSystem fileSystem({"a.png", "b.png", "c.dds", "d.png"});
    ReplacementDatabase database = databaseOf({
        {"a.png", {"0a", ""}, Op::Auto, Shift::Auto},
        {"b.png", {"0b", ""}, Op::Stream, Shift::None},
        {"c.dds", {"0c", ""}, Op::Auto, Shift::Auto},
        {"", {"d", ""}, Op::Auto, Shift::Auto},
    });
    database.configuration.defaultOperation = Op::Stall;
    database.configuration.defaultShift = Shift::None;
    database.operationFilters = {{"*.png", Op::Preload}};
    database.shiftFilters = {{"c.*", Shift::Half}};
    ReplacementResolvedPathMap map;
    std::unordered_set<std::string> preload;
    scanReplacementFiles(database, fileSystem, 1, map, false, nullptr, &preload);

    EXPECT_EQ(preload, (std::unordered_set<std::string>{"a.png", "d.png"}));
    // Each record keeps the resolved value and, after it, the entry's own. The own value has to
    // survive, since it tells a later resolve whether the entry was set to auto.
    EXPECT_EQ(map.at(0x0A),
              (ReplacementResolvedPath{1, 0x0A, "a.png", Op::Preload, Op::Auto, Shift::None, Shift::Auto}));
    EXPECT_EQ(map.at(0x0B),
              (ReplacementResolvedPath{1, 0x0B, "b.png", Op::Stream, Op::Stream, Shift::None, Shift::None}));
    EXPECT_EQ(map.at(0x0C), (ReplacementResolvedPath{1, 0x0C, "c.dds", Op::Stall, Op::Auto, Shift::Half, Shift::Auto}));
    EXPECT_EQ(map.at(0x0D).resolvedOperation, Op::Preload);

    // New defaults reach only the records whose entry left the value to auto.
    database.configuration.defaultOperation = Op::Stream;
    database.configuration.defaultShift = Shift::Half;
    // Without the filter, a.png drops from Preload to the new default.
    database.operationFilters.clear();
    database.resolveOperations(map);
    EXPECT_EQ(map.at(0x0A).resolvedOperation, Op::Stream);
    EXPECT_EQ(map.at(0x0B).resolvedOperation, Op::Stream);
    EXPECT_EQ(map.at(0x0C).resolvedOperation, Op::Stream);
    EXPECT_EQ(map.at(0x0A).resolvedShift, Shift::None); // shifts not yet resolved again
    database.resolveShifts(map);
    EXPECT_EQ(map.at(0x0A).resolvedShift, Shift::Half);
    EXPECT_EQ(map.at(0x0B).resolvedShift, Shift::None);
    EXPECT_EQ(map.at(0x0C).resolvedShift, Shift::Half);
}

TEST(ReplacementScan, AddResolvedPathKeepsTheFirstRecordOfAHash) {
    const ReplacementDatabase database;
    ReplacementResolvedPathMap map;
    ReplacementResolver resolver{map, 2, database, nullptr};
    resolver.addResolvedPath(7, "first.png", Op::Stall, Shift::None);
    resolver.addResolvedPath(7, "second.png", Op::Preload, Shift::Half);
    // The second call changes no field of the record. The given operation and shift are not auto,
    // so the resolved and own values are equal.
    EXPECT_EQ(map.at(7), (ReplacementResolvedPath{2, 7, "first.png", Op::Stall, Op::Stall, Shift::None, Shift::None}));
}

TEST(ReplacementScan, FileSystemErrorsLeaveTheScanKeepingEarlierRecords) {
    // The failing name is not in the listing. It is reached because the scan asks for "b.dds"
    // before "b.png", and by then a.png has been recorded.
    FakeFileSystem fileSystem({"a.png", "b.png"}, false, "b.dds");
    const ReplacementDatabase database = databaseOf({{"a.png", {"0a", ""}}, {"b.png", {"0b", ""}}});
    ReplacementResolvedPathMap map;
    EXPECT_THROW(scanReplacementFiles(database, fileSystem, 0, map, false, nullptr, nullptr),
                 std::filesystem::filesystem_error);
    EXPECT_EQ(pathsOf(map), (std::map<std::uint64_t, std::string>{{0x0A, "a.png"}}));
}

// The pack is listed even when no entry is found by its hash, so a listing error ends the scan
// either way.
TEST(ReplacementScan, APackFolderThatCannotBeListedEndsTheScan) {
    testing::ScratchFolder scratch;
    // Constructing the object on a folder that does not exist must not throw; the error has to
    // come from the scan.
    FileSystemDirectory missingFolder(scratch / "missing");
    // One entry with an explicit path and one that needs the lookup by hash.
    for (const char* path : {"a.png", ""}) {
        const ReplacementDatabase database = databaseOf({{path, {"0a", ""}}});
        ReplacementResolvedPathMap map;
        EXPECT_THROW(scanReplacementFiles(database, missingFolder, 0, map, false, nullptr, nullptr),
                     std::filesystem::filesystem_error)
            << path;
    }
}

TEST(ReplacementPathHelpers, LowerCaseAndKnownExtensions) {
    // The last two bytes are a capital letter in UTF-8 and stay a capital, so only ASCII letters
    // are folded.
    EXPECT_EQ(toLower("AbC.PNG\xc3\x89"), "abc.png\xc3\x89"); // bytes above ASCII unchanged
    EXPECT_TRUE(isKnownExtension(".dds"));
    EXPECT_TRUE(isKnownExtension(".png"));
    // The check wants the dot and lower case, so callers fold the extension first, whereas
    // `removeKnownExtension` accepts either case itself.
    EXPECT_FALSE(isKnownExtension(".PNG"));
    EXPECT_FALSE(isKnownExtension("png"));
    EXPECT_EQ(removeKnownExtension("Dir/Stone.PNG"), "Dir/Stone");
    EXPECT_EQ(removeKnownExtension("a.Dds"), "a");
    EXPECT_EQ(removeKnownExtension(".png"), "");
    EXPECT_EQ(removeKnownExtension("a.jpg"), "a.jpg");
    EXPECT_EQ(removeKnownExtension("png"), "png");
    // Only the last extension counts, so a known one in the middle of the name stays.
    EXPECT_EQ(removeKnownExtension("a.png.txt"), "a.png.txt");
}

} // namespace
} // namespace Vaelo
