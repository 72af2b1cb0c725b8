/*
 * Checks the installer of mod packages, from files handed over to files in place. install_mods
 * examines a batch and stages accepted packages in the mods folder with ".new" added to their
 * names, returning records of pending installs and a list of error texts. finish_mod_install then
 * renames the staged files to their final names, cancel_mod_install deletes them, and
 * recover_interrupted_installs tidies what an earlier run left. Tests build their archives in
 * memory, write them to a scratch input folder, and compare the error texts and the folder's
 * contents exactly. A staged file left by one case would disturb the next, so the loops cancel or
 * empty the folder between cases.
 */
#include "plixo/mod_installer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dynamic_library.h"
#include "platform/paths.h"
#include "platform/testing/system.h"
#include "plixo/config_path.h"
#include "scratch_folder.h"
#include "zip_archive/testing/libzip_writer.h"
#include "zip_archive/testing/zip_writer.h"

// The platform's extension of native libraries, as a literal the member names are made of.
#ifdef _WIN32
#define LIB ".dll"
// The extension of the other system's libraries, used to show that such members are passed over.
#define FOREIGN_LIB ".so"
#else
#define LIB ".so"
#define FOREIGN_LIB ".dll"
#endif
// Names such as "x" LIB rely on the joining of adjacent literals, which a constant can't do. This
// keeps the macro equal to the extension the installer's platform code uses.
static_assert(std::string_view(LIB) == platform::kDynamicLibraryExtension);

namespace {
// Names that other tests of this program also define.
namespace mod_installer {

using namespace plixo::mods;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;
using zip_archive::testing::Bytes;
using zip_archive::testing::LibzipFile;
using zip_archive::testing::to_bytes;
namespace fs = std::filesystem;

// The values are pasted into the JSON without escaping, so they must hold no quotes or
// backslashes.
std::string manifest(const std::string& id, const std::string& name = "Name", const std::string& version = "1.0.0") {
    return "{\"game_id\": \"pellona\", \"id\": \"" + id + "\", \"display_name\": \"" + name + "\", \"version\": \"" +
           version + "\", \"authors\": [], \"minimum_plixo_version\": \"1.0.0\"}";
}

// A package archive in memory; names ending in "/" are folder records.
Bytes package_bytes(const std::vector<LibzipFile>& files) {
    std::vector<zip_archive::testing::WriterEntry> entries;
    for (const LibzipFile& file : files) {
        entries.push_back(zip_archive::testing::deflated_entry(file.name, file.content));
    }
    return zip_archive::testing::write_zip(entries);
}

// The smallest package accepted as a code mod: a manifest and nothing else. Its display name is
// made from the id, so "offline" shows as "offline name", which lets the tests tell the two fields
// apart.
Bytes code_package(const std::string& id, const std::string& version = "1.0.0") {
    return package_bytes({{"mod.json", to_bytes(manifest(id, id + " name", version))}});
}

// Keeps every byte, zeros included, so that binary content can be written and compared as text.
std::string text_of(const Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Every file, folder and link below `root`, with file contents and link targets.
std::map<std::string, std::string> tree_of(const fs::path& root) {
    std::map<std::string, std::string> tree;
    // The iterator doesn't descend into linked folders by default, so a link shows as one entry
    // and the walk stays below the root.
    for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
        const std::string name = fs::relative(it->path(), root).string();
        // Links are asked about first, because is_directory follows a link and would report one to
        // a folder as a folder.
        if (it->is_symlink()) {
            tree[name] = "link to " + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            tree[name] = "folder";
        } else {
            tree[name] = plixo_test::read_text(it->path());
        }
    }
    return tree;
}

class ModInstaller : public ::testing::Test {
protected:
    ModInstaller() {
        // install_mods is given no target folder. It finds the mods folder through the
        // configuration path, so this must be set before a test installs anything, and mods_ must
        // stay the "mods" folder below it.
        plixo::set_config_path(scratch_ / "data");
        fs::create_directories(mods_);
        fs::create_directories(input_);
    }

    // A file the player hands over.
    fs::path given(const std::string& name, const std::string& content) const {
        // The name is used as the bytes it holds, which lets a test make a file whose name isn't
        // UTF-8. given_zip converts its name from UTF-8 instead.
        plixo_test::write_text(input_ / name, content);
        return input_ / name;
    }
    fs::path given_zip(const std::string& name, const std::vector<LibzipFile>& files) const {
        const fs::path zip = input_ / platform::path_from_utf8(name);
        zip_archive::testing::write_with_libzip(zip, files);
        return zip;
    }

    ModInstallResult install(const std::vector<fs::path>& files, const InstallLimits& limits = {}) const {
        ModInstallResult result;
        // The old entry must be gone afterwards: install_mods starts the error list anew, and
        // every exact comparison of errors in these tests relies on that.
        result.errors = {"stale"};
        install_mods(files, result, limits);
        return result;
    }

    // The names as the file system lists them, in UTF-8.
    std::vector<std::string> mods_folder_files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(mods_)) {
            names.push_back(platform::path_to_utf8(entry.path().filename()));
        }
        // A directory is listed in no particular order, so sorting makes exact comparisons
        // possible.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Declared before the two paths because members are initialised in this order and both paths
    // are built from it.
    plixo_test::ScratchFolder scratch_;
    const fs::path mods_ = scratch_ / "data" / "mods";
    const fs::path input_ = scratch_ / "input";
};

TEST_F(ModInstaller, ReportsEachProblemWithItsText) {
    const Bytes good = code_package("good");
    // A file already stands where stale.pxm would be staged. A package given directly doesn't
    // write over it but reports a problem, and the last check of this test confirms that its text
    // is unchanged.
    plixo_test::write_text(mods_ / "stale.pxm.new", "left from an earlier drop");
    // Folders with something inside stand at the staged names of a package and a library. They
    // can't be opened as files, nor removed by a plain remove, so writing those members must fail.
    fs::create_directories(mods_ / "blocked.pxm.new" / "inside");
    fs::create_directories(mods_ / "blocked" LIB ".new" / "inside");
    zip_archive::testing::WriterEntry damaged = zip_archive::testing::stored_entry("damaged.pxm", good);
    // One bit is changed after the entry was made. The installer must notice while unpacking,
    // which is why the expected text speaks of a failed install and not of an invalid mod.
    damaged.data[40] ^= 1;
    plixo_test::write_text(input_ / "damaged.zip", text_of(zip_archive::testing::write_zip({damaged})));
    fs::create_directory(input_ / "folder.pxm");

    struct Case {
        const char* what;
        std::vector<fs::path> files;
        std::vector<std::string> errors;
    };
    // These two are made ahead of the table because their error text holds the full path, which
    // the expected text has to repeat. Files that can't be opened as an archive are reported by
    // file name alone.
    const fs::path not_a_mod = given("plain.pxm", text_of(package_bytes({{"readme.txt", to_bytes("hi")}})));
    const fs::path broken_manifest = given("broken.pxm", text_of(package_bytes({{"mod.json", to_bytes("{")}})));
    // Extensions are compared with their case. X.SO is not taken for a library, so it doesn't
    // bring the advice about unextracted ZIP files but fails as an archive. MOD.PXM is opened as a
    // zip of mods, not as a package, so it has "no mods" where plain.pxm "is not a mod".
    const Case cases[] = {
        {"a library in the batch",
         {given("a.pxm", text_of(good)), given("b" LIB, "library")},
         {"The provided mod(s) must be installed without extracting the ZIP file(s). Please install the mod ZIP "
          "file(s) directly."}},
        {"a folder", {input_ / "folder.pxm"}, {"folder.pxm is not a valid zip or mod."}},
        {"no zip", {given("words.zip", "only words")}, {"words.zip is not a valid zip or mod."}},
        {"a missing file", {input_ / "missing.pxm"}, {"missing.pxm is not a valid zip or mod."}},
        {"library names in capitals are no libraries", {given("X.SO", "library")}, {"X.SO is not a valid zip or mod."}},
        {"no manifest", {not_a_mod}, {not_a_mod.string() + " is not a mod."}},
        {"a broken manifest", {broken_manifest}, {broken_manifest.string() + " is not a mod."}},
        {"a staged file left over",
         {given("stale.pxm", text_of(good))},
         {"Unable to install stale.pxm to mod directory."}},
        {"a package member that cannot be staged",
         {given_zip("m1.zip", {{"blocked.pxm", good}})},
         {"Unable to write to mod directory."}},
        {"a library member that cannot be staged",
         {given_zip("m2.zip", {{"ok.pxm", code_package("ok")}, {"blocked" LIB, to_bytes("lib")}})},
         {"Failed to install m2.zip to mod directory."}},
        {"a damaged member", {input_ / "damaged.zip"}, {"Failed to install damaged.zip to mod directory."}},
        {"a member that is no zip",
         {given_zip("m3.zip", {{"bad.pxm", to_bytes("no zip")}})},
         {"Invalid mod (bad.pxm) in m3.zip."}},
        {"a member without a manifest",
         {given_zip("m4.zip", {{"bare.vlz", package_bytes({{"x", {}}})}})},
         {"Invalid mod (bare.vlz) in m4.zip."}},
        {"no packages",
         {given_zip("m5.zip", {{"readme.txt", to_bytes("hi")}, {"sub/", {}}})},
         {"No mods found in m5.zip."}},
        {"only a library", {given_zip("m6.zip", {{"x" LIB, to_bytes("lib")}})}, {"No mods found in m6.zip."}},
        {"package names in capitals",
         {given_zip("MOD.PXM", {{"readme.txt", to_bytes("hi")}})},
         {"No mods found in MOD.PXM."}},
        {"problems in order, none stopping the rest",
         {given("late.pxm", "no zip"), given_zip("m7.zip", {{"bad.pxm", to_bytes("x")}, {"fine.pxm", good}})},
         {"late.pxm is not a valid zip or mod.", "Invalid mod (bad.pxm) in m7.zip."}},
    };
    for (const Case& c : cases) {
        const ModInstallResult result = install(c.files);
        EXPECT_EQ(result.errors, c.errors) << c.what;
        std::vector<std::string> ignored;
        // Some cases stage a package beside the failing one, such as fine.pxm in m7.zip.
        // Cancelling removes it, so just the three obstacles made at the start may remain.
        cancel_mod_install(result, ignored);
        EXPECT_THAT(mods_folder_files(), UnorderedElementsAre("blocked.pxm.new", "blocked" LIB ".new", "stale.pxm.new"))
            << c.what << ": a staged file was left behind";
    }
    EXPECT_EQ(plixo_test::read_text(mods_ / "stale.pxm.new"), "left from an earlier drop");
}

TEST_F(ModInstaller, StagesPackagesWithTheirIdentity) {
    // The marker of a texture pack is found whatever its letter case, so the capitals here must
    // not matter.
    const Bytes pack_root = package_bytes({{"VAELO.JSON", to_bytes("{}")}, {"a.png", to_bytes("p")}});
    // The new old.pxm must count as a replacement because this file has its name, even though the
    // new package's id is renamed_mod.
    plixo_test::write_text(mods_ / "old.pxm", "an installed package");
    // An installed mod with the id of a new one, under another file name.
    plixo_test::write_text(mods_ / "other_file.pxm", text_of(code_package("other_file")));
    // Direct files and zip members go in one batch, and the records must come back in the order
    // given. Three of the packs must fail: the marker counts only at the top of the archive, a
    // broken mod.json isn't excused by a vaelo.json beside it, and a .pxm needs a mod.json.
    const ModInstallResult result = install({
        given("old.pxm", text_of(code_package("renamed_mod", "2.1.0-beta"))),
        given("x.offline.pxm", text_of(code_package("offline"))),
        given("pack.vlz", text_of(pack_root)),
        // Named as the scan names it: an id is UTF-8 whatever bytes the file name holds.
        given("caf\xE9.vlz", text_of(pack_root)),
        given("nested.vlz", text_of(package_bytes({{"sub/vaelo.json", to_bytes("{}")}}))),
        given("both.vlz", text_of(package_bytes({{"mod.json", to_bytes("{")}, {"vaelo.json", to_bytes("{}")}}))),
        given("code.pxm", text_of(package_bytes({{"vaelo.json", to_bytes("{}")}}))),
        given_zip("bundle.zip", {{"zipped.vlz", pack_root}, {"other_file_mod.pxm", code_package("other_file")}}),
    });
    EXPECT_THAT(result.errors, ElementsAre((input_ / "nested.vlz").string() + " is not a mod.",
                                           (input_ / "both.vlz").string() + " is not a mod.",
                                           (input_ / "code.pxm").string() + " is not a mod."));
    struct Expected {
        const char* file;
        const char* id;
        const char* name;
        const char* version; // null for the invalid marker
        bool replaces;
    };
    const Expected expected[] = {
        {"old.pxm", "renamed_mod", "renamed_mod name", "2.1.0-beta", true},
        {"x.offline.pxm", "offline", "offline name", "1.0.0", false},
        {"pack.vlz", "pack", "pack", "0.0.0", false},
#ifdef _WIN32
        // Windows names are UTF-16: the byte is the code page's letter, and the id its UTF-8.
        {"caf\xE9.vlz", "caf\xC3\xA9", "caf\xC3\xA9", "0.0.0", false},
#else
        {"caf\xE9.vlz", "caf\uFFFDE9", "caf\uFFFDE9", "0.0.0", false},
#endif
        {"zipped.vlz", "zipped", "zipped", nullptr, false},
        {"other_file_mod.pxm", "other_file", "other_file name", "1.0.0", false},
    };
    // Stops the test on a wrong count, because the loop below indexes the records by the expected
    // table.
    ASSERT_EQ(result.pending_installs.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const PendingModInstall& install = result.pending_installs[i];
        const Expected& e = expected[i];
        EXPECT_EQ(install.mod_path, mods_ / e.file);
        EXPECT_EQ(install.mod_id, e.id) << e.file;
        EXPECT_EQ(install.display_name, e.name) << e.file;
        if (e.version != nullptr) {
            EXPECT_EQ(install.version.to_string(), e.version) << e.file;
        } else {
            // A texture pack that came out of a zip carries a default-made version, while one
            // given directly gets 0.0.0. Code that reads the version of a pending install has to
            // be ready for both.
            const plixo::ModVersion invalid;
            EXPECT_EQ(install.version, invalid) << e.file;
            EXPECT_EQ(install.version.label, "") << e.file;
        }
        EXPECT_EQ(install.replaces_existing, e.replaces) << e.file;
        EXPECT_TRUE(install.additional_files.empty()) << e.file;
        EXPECT_TRUE(fs::is_regular_file(mods_ / (std::string(e.file) + ".new"))) << e.file;
    }
    EXPECT_EQ(plixo_test::read_text(mods_ / "old.pxm"), "an installed package") << "staging changed a final file";
    // The staged copy must equal the given file byte for byte.
    EXPECT_EQ(plixo_test::read_text(mods_ / "pack.vlz.new"), text_of(pack_root));
}

TEST_F(ModInstaller, LibrariesGoWithTheFirstStagedCodePackage) {
    // The literal is split because a hex escape takes as many hex digits as follow it, and the E
    // of ELF is one: written together, it would no longer be the byte 0x7F.
    const Bytes library = to_bytes("\x7F"
                                   "ELF library");
    // Already installed, so that the one case that brings a y library has something to replace.
    plixo_test::write_text(mods_ / "y" LIB, "an installed library");
    struct Case {
        const char* what;
        std::vector<LibzipFile> members;
        const char* owner; // the record that carries the libraries, if any
        std::vector<std::string> libraries;
        std::vector<std::string> errors;
    };
    // Libraries belong to the first code package that is really staged, wherever they stand in the
    // archive. In the second case a.pxm fails, so x and y, which come before b.pxm, still go with
    // b.pxm. A foreign library, or one with just a texture pack beside it, is dropped without an
    // error.
    const Case cases[] = {
        {"the first code package",
         {{"a.pxm", code_package("a")}, {"x" LIB, library}, {"b.pxm", code_package("b")}},
         "a.pxm",
         {"x" LIB},
         {}},
        {"the next one when the first fails",
         {{"a.pxm", to_bytes("no zip")}, {"x" LIB, library}, {"y" LIB, library}, {"b.pxm", code_package("b")}},
         "b.pxm",
         {"x" LIB, "y" LIB},
         {"Invalid mod (a.pxm) in libs.zip."}},
        // Another system's libraries are not the mod's code here.
        {"a library of another system is left in the zip",
         {{"a.pxm", code_package("a")}, {"x" FOREIGN_LIB, library}, {"z" LIB, library}},
         "a.pxm",
         {"z" LIB},
         {}},
        {"a texture pack takes none",
         {{"t.vlz", package_bytes({{"vaelo.json", to_bytes("{}")}})}, {"x" LIB, library}},
         nullptr,
         {},
         {}},
    };
    for (const Case& c : cases) {
        const ModInstallResult result = install({given_zip("libs.zip", c.members)});
        EXPECT_EQ(result.errors, c.errors) << c.what;
        for (const PendingModInstall& install : result.pending_installs) {
            if (c.owner != nullptr && install.mod_path.filename() == c.owner) {
                std::vector<std::string> names;
                for (const fs::path& file : install.additional_files) {
                    names.push_back(file.filename().string());
                    EXPECT_EQ(file.parent_path(), mods_);
                    // Records hold the final path, and the file on disk has ".new" added until the
                    // install is finished. The path is copied first because += changes the path it
                    // is used on.
                    EXPECT_EQ(plixo_test::read_text(fs::path(file) += ".new"), text_of(library)) << c.what;
                }
                EXPECT_EQ(names, c.libraries) << c.what;
                // y is installed already, so its owner replaces something.
                EXPECT_EQ(install.replaces_existing, names.size() == 2) << c.what;
            } else {
                EXPECT_TRUE(install.additional_files.empty()) << c.what << " " << install.mod_path;
            }
        }
        std::vector<std::string> ignored;
        cancel_mod_install(result, ignored);
        // Cancelling must delete staged libraries as well as packages, but not the installed y,
        // whose name is the final one.
        EXPECT_THAT(mods_folder_files(), ElementsAre("y" LIB)) << c.what;
    }
}

TEST_F(ModInstaller, AMemberOverwritesAStaleStagedFile) {
    // Unlike a package given directly, a zip member is written over a staged file left from
    // before, and no error is reported.
    plixo_test::write_text(mods_ / "a.pxm.new", "stale");
    const Bytes package = code_package("a");
    const ModInstallResult result = install({given_zip("m.zip", {{"a.pxm", package}})});
    EXPECT_TRUE(result.errors.empty());
    ASSERT_EQ(result.pending_installs.size(), 1u);
    EXPECT_EQ(plixo_test::read_text(mods_ / "a.pxm.new"), text_of(package));
}

// Hostile member names never write a file: not in the mods folder, not beside it, not above it.
TEST_F(ModInstaller, UnsafeMemberNamesWriteNothing) {
    // A valid package, so that nothing but the member's name can be the reason for refusing it.
    const Bytes package = code_package("evil");
    // The folder exists, so sub/nested.pxm could really be written if its name were accepted.
    fs::create_directories(mods_ / "sub");
    plixo_test::write_text(scratch_ / "data" / "neighbour.txt", "beside the mods folder");
    // 2,044 letters and the four characters of ".pxm" make a name of 2,048, far beyond the 255
    // that file systems commonly allow for one name.
    const std::string long_name = std::string(2048 - 4, 'n') + ".pxm";
    std::vector<zip_archive::testing::WriterEntry> members;
    struct Name {
        std::string name;
        std::string shown; // control characters are shown escaped
    };
    // The names try parent folders, an absolute path, subfolders, both kinds of slash, Windows
    // drive and stream colons, control characters and excessive length. Backslashes and colons are
    // refused on every system, not just on Windows.
    const Name names[] = {
        {"../escape.pxm", "../escape.pxm"},
        {"../../far" LIB, "../../far" LIB},
        {(scratch_ / "absolute.pxm").string(), (scratch_ / "absolute.pxm").string()},
        {"sub/nested.pxm", "sub/nested.pxm"},
        {"./dot.pxm", "./dot.pxm"},
        {"a\\b.pxm", "a\\b.pxm"},
        {"C:drive.pxm", "C:drive.pxm"},
        {"stream:x" LIB, "stream:x" LIB},
        {"line\n.pxm", "line\\x0A.pxm"},
        {"tab\t" LIB, "tab\\x09" LIB},
        {"delete\x7F.pxm", "delete\\x7F.pxm"},
        {long_name, long_name},
    };
    for (const Name& name : names) {
        members.push_back(zip_archive::testing::stored_entry(name.name, package));
    }
    zip_archive::testing::WriterEntry link = zip_archive::testing::stored_entry("link.pxm", to_bytes("/etc/passwd"));
    // The upper half of this field holds the Unix file mode, and 0120777 is a symbolic link with
    // full permissions. The member's content would be the link's target.
    link.external_attributes = 0120777u << 16;
    members.push_back(link);
#ifdef _WIN32
    // A name in an older code page (the archive does not call it UTF-8): the system names files
    // in Unicode, and bytes that are no UTF-8 spell no name of it.
    zip_archive::testing::WriterEntry legacy = zip_archive::testing::stored_entry("caf\xE9.pxm", package);
    legacy.flags = 0;
    members.push_back(legacy);
#endif
    plixo_test::write_text(input_ / "evil.zip", text_of(zip_archive::testing::write_zip(members)));

    // Taken after the archive is written and over the whole scratch folder, so a file written
    // above or beside the mods folder would show up as a difference too.
    const auto before = tree_of(scratch_.path());
    const ModInstallResult result = install({input_ / "evil.zip"});
    EXPECT_EQ(tree_of(scratch_.path()), before);
    EXPECT_TRUE(result.pending_installs.empty());
    std::vector<std::string> expected;
    // One error is expected for each member, in archive order, so a refused name doesn't stop the
    // members after it from being examined.
    for (const Name& name : names) {
        expected.push_back("Invalid file name (" + name.shown + ") in evil.zip.");
    }
    expected.push_back("Invalid file name (link.pxm) in evil.zip.");
#ifdef _WIN32
    expected.push_back("Invalid file name (caf\xE9.pxm) in evil.zip.");
#endif
    EXPECT_EQ(result.errors, expected);

    // Names the archive reader refuses outright (NUL, most control characters) refuse the
    // whole archive.
    for (const std::string& name : {std::string("nul\0.pxm", 8), std::string("escape\x1B.pxm")}) {
        // The name with the NUL is built with its length, 8, because a string made from the bare
        // literal would end at "nul" and the case would test an ordinary name.
        plixo_test::write_text(input_ / "refused.zip", text_of(zip_archive::testing::write_zip(
                                                           {zip_archive::testing::stored_entry(name, package)})));
        const auto before_refused = tree_of(scratch_.path());
        EXPECT_THAT(install({input_ / "refused.zip"}).errors, ElementsAre("refused.zip is not a valid zip or mod."));
        EXPECT_EQ(tree_of(scratch_.path()), before_refused);
    }
}

// Windows opens a device under a package named NUL.vlz or con.pxm wherever it lies: such names,
// given directly or as members of a mod zip, are refused by name before anything is written. A
// zip's own name is only read and never becomes a file of the mods folder, so Com1.zip installs.
TEST_F(ModInstaller, PackagesNamedAsWindowsDevicesAreRefused) {
    const Bytes pack = package_bytes({{"vaelo.json", to_bytes("{}")}});
    const Bytes code = code_package("code_mod");
    // What counts is the part before the first dot, in any letter case and without trailing
    // spaces: LPT9.x.vlz and "nul .vlz" are refused. A longer word that starts like a device is
    // fine, as are com10, since the numbered devices have a single digit, and x.con.vlz, where con
    // isn't the first part.
    const struct {
        std::string name;
        bool device;
    } names[] = {
        {"NUL.vlz", true},    {"con.pxm", true},  {"Com1.vlz", true},      {"nul .vlz", true},   {"LPT9.x.vlz", true},
        {"CONIN$.pxm", true}, {"aux..vlz", true}, {"nullable.vlz", false}, {"com10.pxm", false}, {"x.con.vlz", false},
    };
    const auto bytes_for = [&](const std::string& name) { return name.ends_with(".pxm") ? code : pack; };
    const auto pending_names = [](const ModInstallResult& result) {
        std::vector<std::string> pending;
        for (const PendingModInstall& install : result.pending_installs) {
            pending.push_back(platform::path_to_utf8(install.mod_path.filename()));
        }
        return pending;
    };
    // In sorted order, because mods_folder_files sorts its names and the comparison is exact.
    const std::vector<std::string> staged = {"com10.pxm.new", "nullable.vlz.new", "x.con.vlz.new"};
    std::vector<std::string> ignored;

    std::vector<fs::path> files;
    std::vector<std::string> expected;
    for (const auto& n : names) {
        // The path joins the batch even where Windows can't make the file, so there the refusal
        // has to come from the name, before the file is looked for.
        files.push_back(input_ / n.name);
#ifdef _WIN32
        // Windows makes no such file: the name alone is refused there.
        if (n.device) {
            expected.push_back(n.name + " is a name Windows reserves for a device; rename it to install it.");
            continue;
        }
#endif
        plixo_test::write_text(files.back(), text_of(bytes_for(n.name)));
        if (n.device) {
            expected.push_back(n.name + " is a name Windows reserves for a device; rename it to install it.");
        }
    }
    const ModInstallResult direct = install(files);
    EXPECT_EQ(direct.errors, expected);
    EXPECT_THAT(pending_names(direct), UnorderedElementsAre("nullable.vlz", "com10.pxm", "x.con.vlz"));
    EXPECT_EQ(mods_folder_files(), staged);
    // The second half stages the same three names, so it has to start with an empty folder.
    cancel_mod_install(direct, ignored);

#ifdef _WIN32
    const std::string zip_name = "members.zip"; // Windows makes no file named Com1.zip either
#else
    const std::string zip_name = "Com1.zip";
#endif
    std::vector<LibzipFile> members;
    expected.clear();
    for (const auto& n : names) {
        members.push_back({n.name, bytes_for(n.name)});
        if (n.device) {
            // The same names as members get another text, which names the zip as well and doesn't
            // advise renaming the file.
            expected.push_back("Invalid file name (" + n.name + ") in " + zip_name +
                               ": Windows reserves it for a device.");
        }
    }
    const ModInstallResult from_zip = install({given_zip(zip_name, members)});
    EXPECT_EQ(from_zip.errors, expected);
    EXPECT_THAT(pending_names(from_zip), UnorderedElementsAre("nullable.vlz", "com10.pxm", "x.con.vlz"));
    EXPECT_EQ(mods_folder_files(), staged);
    cancel_mod_install(from_zip, ignored);
    EXPECT_TRUE(mods_folder_files().empty());
}

// A zip of a few kilobytes whose member unpacks to megabytes (or gigabytes) once wrote all of it
// before it was found not to be a mod, or installed it as one. Such members are refused before
// a byte is written; the ordinary members beside them are staged.
TEST_F(ModInstaller, MembersThatUnpackBeyondTheLimitsAreRefusedUnwritten) {
    // 2 MiB of zeros, which deflate shrinks to a few kilobytes: far past the ratio of 100, yet
    // below the 4 MiB size limit, so it is the ratio that must refuse it.
    const Bytes zeros(2 << 20, 0);
    const std::vector<zip_archive::testing::WriterEntry> members = {
        zip_archive::testing::deflated_entry("zeros.pxm", zeros),
        // A valid package, stuffed: it unpacks to 2 MiB from a few kilobytes.
        zip_archive::testing::deflated_entry(
            "stuffed.pxm", zip_archive::testing::write_zip(
                               {zip_archive::testing::stored_entry("mod.json", to_bytes(manifest("stuffed"))),
                                zip_archive::testing::stored_entry("filler.bin", zeros)})),
        zip_archive::testing::stored_entry("large.vlz", Bytes(5 << 20, 'x')),
        zip_archive::testing::deflated_entry("fine.pxm", code_package("fine")),
        // Small members may be packed as tightly as they like.
        zip_archive::testing::deflated_entry("small" LIB, Bytes(1 << 20, 0)),
    };
    plixo_test::write_text(input_ / "bombs.zip", text_of(zip_archive::testing::write_zip(members)));
    // large.vlz is stored unpacked and accounts for 5 MiB of this. The other four members together
    // must stay under 1 MiB, which shows that they really are tightly packed.
    ASSERT_LT(fs::file_size(input_ / "bombs.zip"), 6u << 20);
    InstallLimits limits;
    // Sets the limit between the members: large.vlz with its 5 MiB is over it, and the 2 MiB ones
    // are under it.
    limits.max_member_bytes = 4 << 20;
    const ModInstallResult result = install({input_ / "bombs.zip"}, limits);
    EXPECT_THAT(result.errors,
                ElementsAre("zeros.pxm in bombs.zip is packed more than 100 times smaller than it unpacks, as only "
                            "damaged or hostile archives are.",
                            "stuffed.pxm in bombs.zip is packed more than 100 times smaller than it unpacks, as only "
                            "damaged or hostile archives are.",
                            "large.vlz in bombs.zip unpacks to 5.0 MiB, more than the 4.0 MiB one mod may take."));
    // The refusals concern single members, so fine.pxm is still staged and takes the small library
    // with it. That library unpacks from far less than a hundredth of its size, but at 1 MiB it is
    // small enough for the ratio not to matter.
    ASSERT_EQ(result.pending_installs.size(), 1u);
    EXPECT_EQ(result.pending_installs[0].mod_id, "fine");
    EXPECT_THAT(result.pending_installs[0].additional_files, ElementsAre(mods_ / "small" LIB));
    EXPECT_THAT(mods_folder_files(), ElementsAre("fine.pxm.new", "small" LIB ".new"));
}

// A batch the disk cannot hold (with room to spare) writes nothing.
TEST_F(ModInstaller, ABatchThatDoesNotFitTheFreeSpaceWritesNothing) {
    const fs::path package = given("a.pxm", text_of(code_package("a")));
    // The picture is stored, not compressed, so the pack really takes about 3 MiB and the sizes in
    // the expected text can be foretold.
    const Bytes pack =
        zip_archive::testing::write_zip({zip_archive::testing::stored_entry("vaelo.json", to_bytes("{}")),
                                         zip_archive::testing::stored_entry("big.png", Bytes(3 << 20, 'b'))});
    const fs::path zip = given_zip("m.zip", {{"b.vlz", pack, 0}, {"readme.txt", to_bytes("hi")}});
    // What the batch will write: the package as it is and the unpacked b.vlz. readme.txt is left
    // out because it is neither a package nor a library and is never staged.
    const std::uint64_t needed = fs::file_size(package) + pack.size();
    InstallLimits limits;
    limits.free_space_reserve = 1 << 20;
    fs::path asked;
    // One byte too few. Both the mods and the reserve must fit, so needed + 1 MiB is the smallest
    // amount that passes, and the second run below tries exactly that.
    std::uint64_t available = needed + (1 << 20) - 1;
    // The function holds available by reference, so changing the variable later changes the answer
    // without setting the limits up again. It also notes which folder was asked about, which must
    // be the mods folder.
    limits.free_space = [&](const fs::path& folder) {
        asked = folder;
        return std::optional<std::uint64_t>(available);
    };
    ModInstallResult result = install({package, zip}, limits);
    EXPECT_EQ(asked, mods_);
    EXPECT_THAT(result.errors, ElementsAre("Not enough free space in the mod directory: the mods need 3.0 MiB and "
                                           "4.0 MiB are free, of which 1.0 MiB must stay free."));
    EXPECT_TRUE(result.pending_installs.empty());
    EXPECT_TRUE(mods_folder_files().empty());

    available = needed + (1 << 20);
    result = install({package, zip}, limits);
    EXPECT_TRUE(result.errors.empty());
    EXPECT_EQ(result.pending_installs.size(), 2u);
    // A disk that cannot tell its free space is not held against the batch.
    std::vector<std::string> ignored;
    // Without this the next run would find a.pxm.new in its way and report an error that has
    // nothing to do with free space.
    cancel_mod_install(result, ignored);
    // An empty optional means the free space is unknown, and the batch must then go ahead.
    limits.free_space = [](const fs::path&) { return std::optional<std::uint64_t>(); };
    EXPECT_TRUE(install({package, zip}, limits).errors.empty());
}

// Package files given directly are copied, never unpacked. A batch of large texture packs was
// refused as unpacking beyond the batch's limit, and a large package beside a tightly packed zip
// let the zip pass the batch's ratio. (The limit is lowered here: the packs stand for packs of
// gigabytes.)
TEST_F(ModInstaller, PackageFilesCountOnlyAgainstTheFreeSpace) {
    // The content is stored, so the package file is slightly larger than the number of bytes asked
    // for.
    const auto pack = [](std::size_t bytes) {
        return text_of(
            zip_archive::testing::write_zip({zip_archive::testing::stored_entry("vaelo.json", to_bytes("{}")),
                                             zip_archive::testing::stored_entry("big.png", Bytes(bytes, 'b'))}));
    };
    // 20 MiB of library members, each small enough to be packed as tightly as it likes.
    std::vector<zip_archive::testing::WriterEntry> members = {
        zip_archive::testing::stored_entry("fine.pxm", code_package("fine"))};
    // Compressed once and then copied under twenty names, which spares the test from packing the
    // same megabyte again and again.
    const zip_archive::testing::WriterEntry zeros = zip_archive::testing::zstd_entry("", Bytes(1 << 20, 0));
    for (int i = 0; i < 20; ++i) {
        members.push_back(zeros);
        members.back().name = "filler" + std::to_string(i) + LIB;
    }
    plixo_test::write_text(input_ / "tight.zip", text_of(zip_archive::testing::write_zip(members)));

    InstallLimits limits;
    // Two packs of 600 KiB make 1,200 KiB, over this limit of 1,024 KiB. They must still be
    // accepted, because packages given directly are copied and don't count as unpacked.
    limits.max_batch_bytes = 1 << 20;
    ModInstallResult result = install({given("a.vlz", pack(600 << 10)), given("b.vlz", pack(600 << 10))}, limits);
    EXPECT_THAT(result.errors, ::testing::IsEmpty());
    EXPECT_THAT(mods_folder_files(), ElementsAre("a.vlz.new", "b.vlz.new"));
    std::vector<std::string> ignored;
    cancel_mod_install(result, ignored);

    // The package is larger than a hundredth of what the zip unpacks to.
    const fs::path package = given("large.vlz", pack(300 << 10));
    // The default limits apply here, so the batch size allowed above plays no part and the ratio
    // must be what refuses the batch. The refusal is for the whole batch: large.vlz isn't staged
    // either.
    result = install({package, input_ / "tight.zip"});
    EXPECT_THAT(result.errors, ElementsAre(StartsWith("The mods to install unpack to 20.0 MiB from ")));
    EXPECT_TRUE(mods_folder_files().empty());
}

// Two files of one batch staged under one name overwrote (or deleted) each other's staged file,
// and the player read "Unable to rename a.pxm.". The batch is refused, naming the file.
TEST_F(ModInstaller, ABatchThatStagesOneNameTwiceIsRefusedWhole) {
    const Bytes a = code_package("a");
    // The same file name with another id. What clashes is the name in the mods folder, so
    // different ids don't help.
    const Bytes other_a = code_package("other");
    const Bytes pack = package_bytes({{"vaelo.json", to_bytes("{}")}});
    zip_archive::testing::WriterEntry first = zip_archive::testing::stored_entry("a.pxm", a);
    zip_archive::testing::WriterEntry second = zip_archive::testing::stored_entry("a.pxm", other_a);
    // Both members have the name a.pxm within one archive, which the zip format itself doesn't
    // prevent.
    plixo_test::write_text(input_ / "twice.zip", text_of(zip_archive::testing::write_zip({first, second})));
    struct Case {
        const char* what;
        std::vector<fs::path> files;
        std::vector<std::string> errors;
    };
    // The clash is reported after the problems of single files, and those are still listed.
    // Members that clash with nothing, such as p.vlz and q.vlz, must not be staged either. Where
    // two spellings meet, the text shows the one that came first.
    const Case cases[] = {
        {"two members of one zip",
         {input_ / "twice.zip"},
         {"The mods to install hold a.pxm more than once; install them one at a time."}},
        {"a package and a zip holding it",
         {given("x.pxm", text_of(code_package("x"))), given_zip("with_x.zip", {{"x.pxm", code_package("x2")}})},
         {"The mods to install hold x.pxm more than once; install them one at a time."}},
        {"one library in two zips, and other problems still told",
         {given_zip("l1.zip", {{"p.vlz", pack}, {"y" LIB, to_bytes("lib")}}),
          given_zip("l2.zip", {{"q.vlz", pack}, {"y" LIB, to_bytes("lib")}, {"../up.pxm", a}}), given("no.zip", "no")},
         {"Invalid file name (../up.pxm) in l2.zip.", "no.zip is not a valid zip or mod.",
          "The mods to install hold y" LIB " more than once; install them one at a time."}},
#ifdef _WIN32
        // Its file system takes names that differ only in letter case for one file: both would
        // write one staged file, and the second would install in place of the first.
        {"two names differing only in case",
         {given_zip("case.zip", {{"Foo.pxm", a}, {"pack.vlz", pack}}),
          given_zip("lower.zip", {{"foo.pxm", other_a}, {"PACK.vlz", pack}})},
         {"The mods to install hold Foo.pxm more than once; install them one at a time.",
          "The mods to install hold pack.vlz more than once; install them one at a time."}},
        {"two names differing only in the case of a letter beyond ASCII",
         {given_zip("accents.zip", {{"\xC3\x89t\xC3\xA9.pxm", a}, {"\xC3\xA9T\xC3\xA9.pxm", other_a}})},
         {"The mods to install hold \xC3\x89t\xC3\xA9.pxm more than once; install them one at a time."}},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ModInstallResult result = install(c.files);
        EXPECT_EQ(result.errors, c.errors);
        EXPECT_TRUE(result.pending_installs.empty());
        // No cancel is needed between these cases: a refused batch must leave the folder empty by
        // itself, and this check proves it before the next case.
        EXPECT_TRUE(mods_folder_files().empty());
    }
}

// Member names are UTF-8 on every system: each member installs under its own name as the file
// system lists it, a texture pack's id is that name, and texts show it as the archive spells it.
TEST_F(ModInstaller, MembersInstallUnderTheirUtf8Names) {
    // The names are spelled byte by byte, so they don't depend on the encoding the compiler
    // assumes for the source. Each hex escape is followed by a backslash, a letter that is no hex
    // digit, or the end of the literal, so it ends where it should.
    const std::string ete = "\xC3\x89t\xC3\xA9";                     // Été
    const std::string japan = "\xE6\x97\xA5\xE6\x9C\xAC";            // 日本
    const std::string unicode = "\xC3\xBCn\xC3\xAF\xF0\x9F\x8E\xAE"; // ünï🎮
    const Bytes pack = package_bytes({{"vaelo.json", to_bytes("{}")}});
    struct Case {
        const char* what;
        std::vector<LibzipFile> members;
        std::vector<std::string> ids;
        std::vector<std::string> installed; // sorted
        std::vector<std::string> errors = {};
    };
    // The code packages have the plain id "ete" from their manifest under an accented file name,
    // while the texture packs get their id from the file name itself. That shows which of the two
    // sources is used.
    const Case cases[] = {
        {"accented letters", {{ete + ".pxm", code_package("ete")}}, {"ete"}, {ete + ".pxm"}},
        {"a texture pack named by its member name", {{japan + ".vlz", pack}}, {japan}, {japan + ".vlz"}},
        {"a library going with its package",
         {{ete + ".pxm", code_package("ete")}, {unicode + LIB, to_bytes("library")}},
         {"ete"},
         {ete + ".pxm", unicode + LIB}},
        {"a member that is no mod",
         {{japan + ".pxm", to_bytes("no zip")}, {ete + ".vlz", pack}},
         {ete},
         {ete + ".vlz"},
         {"Invalid mod (" + japan + ".pxm) in " + unicode + ".zip."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The zip has a non-ASCII name as well, so its spelling in the error text is checked along
        // with the members' names.
        const ModInstallResult result = install({given_zip(unicode + ".zip", c.members)});
        EXPECT_EQ(result.errors, c.errors);
        std::vector<std::string> ids;
        for (const PendingModInstall& install : result.pending_installs) {
            ids.push_back(install.mod_id);
        }
        EXPECT_EQ(ids, c.ids);
        std::vector<std::string> errors;
        // The installs are finished here, not cancelled, because the point is the name the file
        // system lists at the end.
        finish_mod_install(result, errors);
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ(mods_folder_files(), c.installed);
        // Finished installs can't be cancelled, so the folder is emptied by hand. It is made again
        // because the next case needs it.
        fs::remove_all(mods_);
        fs::create_directories(mods_);
    }
}

// Archives built to unpack to far more than they hold once each member's own check passes:
// hundreds of small members packed tightly, members that share their stored bytes, and members
// whose local header is not what the directory lists. Each is refused before a byte is written.
TEST_F(ModInstaller, ArchivesThatUnpackBeyondWhatTheyHoldAreRefusedUnwritten) {
    using zip_archive::testing::WriterEntry;
    const Bytes package = code_package("fine");
    // An ordinary member put beside the bad ones in two archives, to show whether a refusal takes
    // in the whole batch or single members.
    const zip_archive::testing::WriterEntry fine = zip_archive::testing::stored_entry("fine.pxm", package);

    // 500 members of 1 MiB of zeros, each a few dozen bytes packed: each is small enough to pass
    // on its own.
    std::vector<WriterEntry> many = {fine};
    // Packed once and copied 500 times below, with just the name changed.
    const WriterEntry zeros = zip_archive::testing::zstd_entry("", Bytes(1 << 20, 0));
    for (int i = 0; i < 500; ++i) {
        WriterEntry member = zeros;
        member.name = "filler" + std::to_string(i) + LIB;
        many.push_back(member);
    }
    plixo_test::write_text(input_ / "many.zip", text_of(zip_archive::testing::write_zip(many)));
    // 500 MiB from less than 100 KiB is a ratio above 5,000, although each member passes its own
    // check because it is small.
    ASSERT_LT(fs::file_size(input_ / "many.zip"), 100u << 10);

    // A member whose declared stored bytes take in the next member's header and data: a reader
    // that trusts the directory reads the next member twice.
    WriterEntry outer = zip_archive::testing::stored_entry("outer.pxm", package);
    const WriterEntry inner = zip_archive::testing::stored_entry("inner.pxm", package);
    // The size covers the member's own package, then the next member's local header, which is 30
    // fixed bytes and the name, and then that member's package. This works out only while inner
    // directly follows outer in the archive.
    outer.compressed_size = outer.uncompressed_size = package.size() + 30 + inner.name.size() + package.size();
    plixo_test::write_text(input_ / "overlap.zip", text_of(zip_archive::testing::write_zip({fine, outer, inner})));

    // Directory records that name the first member's local header under other names: one stored
    // stream installed once for each name.
    std::vector<WriterEntry> aliases = {zip_archive::testing::stored_entry("first.pxm", package)};
    for (const char* name : {"second.pxm", "third" LIB}) {
        WriterEntry alias = zip_archive::testing::stored_entry(name, package);
        // Offset 0 is the local header of first.pxm, the first thing in the archive. The directory
        // then lists second.pxm at a place where the header says first.pxm, and that mismatch is
        // what the installer has to notice.
        alias.central_header_offset = 0;
        aliases.push_back(alias);
    }
    plixo_test::write_text(input_ / "aliases.zip", text_of(zip_archive::testing::write_zip(aliases)));

    const Bytes pack =
        zip_archive::testing::write_zip({zip_archive::testing::stored_entry("vaelo.json", to_bytes("{}")),
                                         zip_archive::testing::stored_entry("big.png", Bytes(600 << 10, 'b'))});
    // Two packs of 600 KiB unpack to about 1.2 MiB, over the 1 MiB batch limit of the last case.
    // The zip itself is of ordinary make, so nothing but the size can be the reason for refusing
    // it.
    const fs::path large = given_zip("large.zip", {{"a.vlz", pack, 0}, {"b.vlz", pack, 0}});

    struct Case {
        const char* what;
        fs::path file;
        std::vector<::testing::Matcher<const std::string&>> errors;
        // Cases that don't set a limit keep the installer's own default, so they are refused for
        // their structure or ratio and not for a lowered limit.
        std::uint64_t max_batch_bytes = InstallLimits{}.max_batch_bytes;
        std::vector<std::string> staged = {};
    };
    const std::string hostile = ", as only damaged or hostile archives are.";
    // Damage in single members refuses those members, and the good one beside them is staged. A
    // ratio or total of the whole batch refuses everything, so fine.pxm of many.zip isn't staged.
    // Both members that share data are refused, since neither can be told to be the rightful
    // owner.
    const Case cases[] = {
        {"many small members", input_ / "many.zip", {StartsWith("The mods to install unpack to 500.0 MiB from ")}},
        {"members sharing their data",
         input_ / "overlap.zip",
         {"outer.pxm in overlap.zip shares its stored data with another member, as only damaged or hostile archives "
          "do.",
          "inner.pxm in overlap.zip shares its stored data with another member, as only damaged or hostile archives "
          "do."},
         InstallLimits{}.max_batch_bytes,
         {"fine.pxm.new"}},
        {"one local header under several names",
         input_ / "aliases.zip",
         {"second.pxm in aliases.zip is not what the archive's directory lists (its local header names another file)" +
              hostile,
          "third" LIB " in aliases.zip is not what the archive's directory lists (its local header names another "
          "file)" +
              hostile},
         InstallLimits{}.max_batch_bytes,
         {"first.pxm.new"}},
        {"more than a batch may take",
         large,
         {StartsWith("The mods to install unpack to 1.2 MiB, more than the 1.0 MiB one installation may take.")},
         1 << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InstallLimits limits;
        limits.max_batch_bytes = c.max_batch_bytes;
        const ModInstallResult result = install({c.file}, limits);
        EXPECT_THAT(result.errors, ElementsAreArray(c.errors));
        EXPECT_EQ(mods_folder_files(), c.staged);
        std::vector<std::string> ignored;
        cancel_mod_install(result, ignored);
    }
}

// Names in texts come from strangers: control characters in them are shown escaped, never sent
// to the terminal or the screen.
TEST_F(ModInstaller, NamesInTextsShowTheirControlCharactersEscaped) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows file names hold no control characters";
#else
    // Made beforehand because this error shows the full path, whose last part must have its line
    // break escaped.
    const fs::path not_a_mod = given("bad\n.pxm", text_of(package_bytes({{"readme.txt", to_bytes("hi")}})));
    const ModInstallResult result = install({
        given("tab\t.pxm", "no zip"),
        not_a_mod,
        given_zip("clear\x1B[2J.zip", {{"readme.txt", to_bytes("hi")}}),
    });
    EXPECT_THAT(result.errors, ElementsAre("tab\\x09.pxm is not a valid zip or mod.",
                                           (input_ / "bad\\x0A.pxm").string() + " is not a mod.",
                                           "No mods found in clear\\x1B[2J.zip."));
#endif
}

TEST_F(ModInstaller, CommitReplacesInTwoStepsAndLeavesNoBackup) {
    // Installed files under both names, so the commit has to replace a package and also a library
    // that belongs to it.
    plixo_test::write_text(mods_ / "old.pxm", "previous");
    plixo_test::write_text(mods_ / "lib" LIB, "previous library");
    const Bytes new_package = code_package("old", "2.0.0");
    const ModInstallResult result = install({
        given_zip("bundle.zip", {{"old.pxm", new_package}, {"lib" LIB, to_bytes("new library")}}),
        given("fresh.pxm", text_of(code_package("fresh"))),
    });
    ASSERT_TRUE(result.errors.empty());
    ASSERT_EQ(result.pending_installs.size(), 2u);
    EXPECT_TRUE(result.pending_installs[0].replaces_existing);
    EXPECT_FALSE(result.pending_installs[1].replaces_existing);

    // As with install_mods, the old entry must be gone: finish_mod_install starts the list anew.
    std::vector<std::string> errors = {"stale"};
    finish_mod_install(result, errors);
    EXPECT_TRUE(errors.empty());
    // Neither a ".new" nor an ".old" file may remain. The previous files are set aside during the
    // commit and have to be deleted once the new ones are in place.
    EXPECT_THAT(mods_folder_files(), ElementsAre("fresh.pxm", "lib" LIB, "old.pxm"));
    EXPECT_EQ(plixo_test::read_text(mods_ / "old.pxm"), text_of(new_package));
    EXPECT_EQ(plixo_test::read_text(mods_ / "lib" LIB), "new library");
}

TEST_F(ModInstaller, AFailedRenameBringsThePreviousFileBack) {
    struct Case {
        const char* what;
        const char* failing_suffix; // renames from a path with this ending fail
    };
    // The suffix picks the step that fails. The final rename starts from mod.pxm.new and setting
    // aside starts from mod.pxm. Bringing the previous file back starts from mod.pxm.old, which
    // matches neither, so that rename goes through.
    const Case cases[] = {
        {"the final rename", ".new"},
        {"setting the previous file aside", ".pxm"},
    };
    for (const Case& c : cases) {
        plixo_test::write_text(mods_ / "mod.pxm", "previous");
        const ModInstallResult result = install({given("mod.pxm", text_of(code_package("mod")))});
        ASSERT_EQ(result.pending_installs.size(), 1u) << c.what;
        const std::string suffix = c.failing_suffix;
        // Stands in for the rename the installer uses. Failures are reported through the error
        // code, not thrown, and the other renames are really done, so the files on disk show the
        // true outcome.
        const RenameFile failing = [&](const fs::path& from, const fs::path& to, std::error_code& error) {
            if (from.string().ends_with(suffix)) {
                error = std::make_error_code(std::errc::io_error);
                return;
            }
            fs::rename(from, to, error);
        };
        std::vector<std::string> errors;
        finish_mod_install(result, errors, failing);
        EXPECT_THAT(errors, ElementsAre("Unable to rename mod.pxm.")) << c.what;
        // The staged file must be gone as well, or the next drop of mod.pxm would find it in the
        // way.
        EXPECT_THAT(mods_folder_files(), ElementsAre("mod.pxm")) << c.what;
        EXPECT_EQ(plixo_test::read_text(mods_ / "mod.pxm"), "previous") << c.what;
    }
}

TEST_F(ModInstaller, CancelDeletesEveryStagedFile) {
    const ModInstallResult result = install({
        given_zip("bundle.zip", {{"a.pxm", code_package("a")}, {"a" LIB, to_bytes("library")}}),
        given("b.vlz", text_of(package_bytes({{"vaelo.json", to_bytes("{}")}}))),
    });
    ASSERT_TRUE(result.errors.empty());
    // The library is staged under its own name and is known only through its package's record, so
    // cancelling has to go through the additional files too.
    EXPECT_THAT(mods_folder_files(), UnorderedElementsAre("a.pxm.new", "a" LIB ".new", "b.vlz.new"));
    std::vector<std::string> errors = {"stale"};
    cancel_mod_install(result, errors);
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(mods_folder_files().empty());
}

TEST_F(ModInstaller, StartUpClearsWhatAnInterruptedInstallLeft) {
    // What decides the outcome is the name without its last ending. A ".new" package is deleted as
    // unfinished. An ".old" file goes back to its name if nothing stands there, as with cut.pxm,
    // and is deleted if a replacement does, as with done.vlz. Names that are neither package nor
    // library beneath the ending are left alone.
    const std::map<std::string, std::string> leftovers = {
        {"staged.pxm.new", "half written"},
        {"cut.pxm.old", "previous of a cut-short commit"},
        {"done.vlz", "replacement"},
        {"done.vlz.old", "previous of a finished commit"},
        {"lib" LIB ".old", "previous library"},
        {"notes.txt.new", "not ours"},
        {"plain.new", "not ours either"},
    };
    for (const auto& [name, content] : leftovers) {
        plixo_test::write_text(mods_ / name, content);
    }
    // A folder and a link under matching names must be left as they are: clearing up concerns
    // ordinary files. The link's target doesn't exist, so code that follows the link finds nothing
    // there.
    fs::create_directories(mods_ / "folder.pxm.new");
    const bool link = platform::testing::make_symbolic_link(scratch_ / "elsewhere", mods_ / "link.pxm.old");

    recover_interrupted_installs(mods_);
    std::map<std::string, std::string> after = {
        {"cut.pxm", "previous of a cut-short commit"},
        {"done.vlz", "replacement"},
        {"lib" LIB, "previous library"},
        {"notes.txt.new", "not ours"},
        {"plain.new", "not ours either"},
        {"folder.pxm.new", "folder"},
        {"link.pxm.old", "link to " + (scratch_ / "elsewhere").string()},
    };
    // Without the link there is nothing to expect under its name, and the rest of the comparison
    // still holds.
    if (!link) {
        after.erase("link.pxm.old"); // the system makes no symbolic links
    }
    EXPECT_EQ(tree_of(mods_), after);

    // The next drop of the same package stages again.
    const ModInstallResult result = install({given("staged.pxm", text_of(code_package("staged")))});
    EXPECT_TRUE(result.errors.empty());
}

} // namespace mod_installer
} // namespace
