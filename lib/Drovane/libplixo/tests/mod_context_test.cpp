#include "plixo/mod_context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "allocated_bytes.h"
#include "mod_test_packages.h"
#include "platform/testing/system.h"
#include "scratch_folder.h"
#include "zip_archive/testing/libzip_writer.h"
#include "zip_archive/testing/zip_writer.h"

namespace {

using namespace plixo::mods;
using plixo_test::kSchema;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using zip_archive::testing::Bytes;
using zip_archive::testing::LibzipFile;
using zip_archive::testing::to_bytes;
namespace fs = std::filesystem;

std::string manifest(const std::string& id, const std::string& game = "pellona", const std::string& extra = "") {
    return R"({"game_id": ")" + game + R"(", "id": ")" + id + R"(", "display_name": "Name of )" + id +
           R"(", "version": "1.2.3", "authors": ["Ann"], "minimum_plixo_version": "1.0.0")" + extra + "}";
}

const std::string kDependencies = R"(, "dependencies": ["req:1.2.0"], "optional_dependencies": ["opt"])";

std::string text_of(const std::vector<char>& bytes) {
    return {bytes.begin(), bytes.end()};
}

Bytes zip_bytes(const std::vector<LibzipFile>& files) {
    std::vector<zip_archive::testing::WriterEntry> entries;
    for (const LibzipFile& file : files) {
        entries.push_back(zip_archive::testing::stored_entry(file.name, file.content));
    }
    return zip_archive::testing::write_zip(entries);
}

class ModScan : public ::testing::Test {
protected:
    ModScan() {
        fs::create_directories(mods_);
        fs::create_directories(config_);
        context_.set_mods_json_path(scratch_ / "mods.json");
        context_.set_mod_config_directory(config_);
        context_.register_game("pellona");
        texture_type_ = context_.register_content_type(ModContentType{"vaelo.json", true, nullptr, nullptr, nullptr});
        EXPECT_TRUE(context_.register_container_type("vlz", {texture_type_}, false));
    }

    void zip(const std::string& name, const std::vector<LibzipFile>& files) const {
        zip_archive::testing::write_with_libzip(mods_ / name, files);
    }
    void folder(const std::string& name, const std::map<std::string, std::string>& files) const {
        fs::create_directories(mods_ / name);
        for (const auto& [member, text] : files) {
            plixo_test::write_text(mods_ / name / member, text);
        }
    }

    // Scans the mods folder; `out` receives what the scan printed.
    std::vector<ModOpenError> scan(std::string& out, const fs::path& folder = {}) {
        ::testing::internal::CaptureStdout();
        std::vector<ModOpenError> errors = context_.scan_mod_folder(folder.empty() ? mods_ : folder);
        out = ::testing::internal::GetCapturedStdout();
        context_.load_mods_config();
        return errors;
    }

    const ModHandle& mod(const std::string& id) const {
        const auto& mods = context_.opened_mods();
        const auto found =
            std::find_if(mods.begin(), mods.end(), [&](const ModHandle& m) { return m.manifest.mod_id == id; });
        EXPECT_NE(found, mods.end()) << id;
        return *found;
    }

    plixo_test::ScratchFolder scratch_;
    fs::path mods_ = scratch_ / "mods";
    fs::path config_ = scratch_ / "mod_config";
    ModContext context_;
    std::uint64_t texture_type_ = 0;
};

TEST(ModRegistryFresh, KnowsOnlyCodeModsAndTheirPackages) {
    ModContext context;
    ASSERT_EQ(context.content_types().size(), 1u);
    EXPECT_EQ(context.content_types()[0].content_filename, "mod_syms.bin");
    EXPECT_FALSE(context.content_types()[0].allow_runtime_toggle);
    EXPECT_EQ(context.content_types()[0].on_enabled, &register_code_mod);
    EXPECT_EQ(context.content_types()[0].on_disabled, nullptr);
    EXPECT_EQ(context.content_types()[0].on_reordered, nullptr);
    const ModContainerType* code = context.find_container_type(".pxm");
    ASSERT_NE(code, nullptr);
    EXPECT_THAT(code->supported_content_types, IsEmpty());
    EXPECT_TRUE(code->requires_manifest);
    EXPECT_EQ(context.find_container_type("pxm"), nullptr);
    EXPECT_EQ(context.active_game_index(), kNoIndex);
    EXPECT_EQ(context.num_events(), 0u);
    EXPECT_EQ(context.get_mod_count(), 0u);
}

TEST(ModRegistryFresh, ContainerRegistrationsKeepTheFirstAndRefuseBadOnes) {
    ModContext context;
    const std::uint64_t packs = context.register_content_type(ModContentType{"vaelo.json", true});
    ASSERT_EQ(packs, 1u);
    struct Case {
        const char* extension;
        std::vector<std::uint64_t> types;
        bool requires_manifest;
        bool accepted;
    };
    const Case cases[] = {
        {"vlz", {packs}, false, true},    {"vlz", {0}, true, false}, // a repeat keeps the first
        {"pxm", {packs}, false, false},                              // the constructor's own
        {"offline.pxm", {}, true, false},                            // only the last extension ever matches
        {"zip", {5}, false, false},                                  // no content type 5
        {"", {0, packs}, false, true},                               // stored as "."
    };
    for (const Case& c : cases) {
        EXPECT_EQ(context.register_container_type(c.extension, c.types, c.requires_manifest), c.accepted)
            << c.extension;
    }
    const ModContainerType* vlz = context.find_container_type(".vlz");
    ASSERT_NE(vlz, nullptr);
    EXPECT_THAT(vlz->supported_content_types, ElementsAre(packs));
    EXPECT_FALSE(vlz->requires_manifest);
    EXPECT_TRUE(context.find_container_type(".pxm")->requires_manifest);
    ASSERT_NE(context.find_container_type("."), nullptr);
    EXPECT_THAT(context.find_container_type(".")->supported_content_types, ElementsAre(0u, packs));
    EXPECT_EQ(context.find_container_type(".zip"), nullptr);
    EXPECT_EQ(context.find_container_type(".offline.pxm"), nullptr);
}

TEST_F(ModScan, GamesKeepTheirFirstIndexAndDefaultManifestsListEveryGame) {
    context_.register_game("pellona");
    context_.register_game("side");
    zip("tex.vlz", {{"vaelo.json", to_bytes("{}")}});
    std::string out;
    EXPECT_THAT(scan(out), IsEmpty());
    EXPECT_THAT(mod("tex").manifest.mod_game_ids, ElementsAre("pellona", "side"));
    EXPECT_THAT(mod("tex").game_indexes, ElementsAre(0u, 1u));
}

// The scan over one folder holding every kind of entry. The folder's listing order is the
// file system's, so the expectations follow the same listing.
TEST_F(ModScan, ScanOpensEachPackageOnceAndReportsTheRest) {
    context_.register_game("side");
    zip("a.pxm", {{"mod.json", to_bytes(manifest("a", "pellona", kDependencies + kSchema))},
                  {"mod_syms.bin", to_bytes("syms")},
                  {"thumb.png", to_bytes("a png")},
                  {"thumb.dds", to_bytes("a dds")}});
    zip("b.vlz", {{"vaelo.json", to_bytes("{}")}, {"thumb.png", to_bytes("b png")}});
    plixo_test::write_text(mods_ / "notes.txt", "not a mod");
    folder("c", {{"vaelo.json", "{}"}});
    zip("dup1.pxm", {{"mod.json", to_bytes(manifest("dup"))}});
    zip("dup2.pxm", {{"mod.json", to_bytes(manifest("dup"))}});
    zip("wrong.pxm", {{"mod.json", to_bytes(manifest("lost", "other"))}});
    zip("pack.offline.pxm", {{"mod.json", to_bytes(manifest("offline"))}});
    // Named apart from "a.pxm": Windows names ignore case.
    zip("UPPER.PXM", {{"mod.json", to_bytes(manifest("upper"))}});
    zip("x.y.vlz", {{"vaelo.json", to_bytes("{}")}});
    folder("e.f", {{"mod.json", manifest("dotted", "side")}, {"vaelo.json", "{}"}});
    // Packages in memory: one new, one whose id a folder package took (never opened), one
    // whose id a refused package reserved.
    const Bytes embedded = zip_bytes({{"mod.json", to_bytes(manifest("emb"))}});
    const Bytes shadowed = zip_bytes({{"mod.json", to_bytes(manifest("a-again"))}});
    const Bytes late = zip_bytes({{"mod.json", to_bytes(manifest("lost"))}});
    context_.register_embedded_mod("emb", embedded);
    context_.register_embedded_mod("a", shadowed);
    context_.register_embedded_mod("lost", late);

    const std::map<std::string, std::string> lines = {
        {"a.pxm", "Opening mod a"},
        {"b.vlz", "Opening mod b"},
        {"notes.txt", "Skipping non-mod notes.txt"},
        {"c", "Opening mod c"},
        {"dup1.pxm", "Opening mod dup1"},
        {"dup2.pxm", "Opening mod dup2"},
        {"wrong.pxm", "Opening mod wrong"},
        {"pack.offline.pxm", "Opening mod pack.offline"},
        {"UPPER.PXM", "Skipping non-mod UPPER.PXM"},
        {"x.y.vlz", "Opening mod x.y"},
        {"e.f", "Opening mod e"},
    };
    std::string expected_out;
    std::vector<std::tuple<fs::path, ModOpenStatus, std::string>> expected_errors;
    bool dup_seen = false;
    for (const fs::directory_entry& entry : fs::directory_iterator(mods_)) {
        const std::string name = entry.path().filename().string();
        expected_out += lines.at(name) + "\n";
        if (name == "c") {
            expected_errors.emplace_back(entry.path(), ModOpenStatus::NoManifest, "");
        } else if (name == "wrong.pxm") {
            expected_errors.emplace_back(entry.path(), ModOpenStatus::WrongGame, "other");
        } else if (name.starts_with("dup") && std::exchange(dup_seen, true)) {
            expected_errors.emplace_back(entry.path(), ModOpenStatus::DuplicateMod, "dup");
        }
    }
    expected_errors.emplace_back("lost", ModOpenStatus::DuplicateMod, "lost");

    std::string out;
    std::vector<std::tuple<fs::path, ModOpenStatus, std::string>> errors;
    for (const ModOpenError& error : scan(out)) {
        errors.emplace_back(error.path, error.status, error.error_param);
    }
    EXPECT_EQ(out, expected_out);
    EXPECT_EQ(errors, expected_errors);

    std::vector<std::string> ids;
    for (const ModHandle& opened : context_.opened_mods()) {
        ids.push_back(opened.manifest.mod_id);
    }
    EXPECT_THAT(ids, ::testing::UnorderedElementsAre("a", "b", "dup", "offline", "x.y", "dotted", "emb"));
    EXPECT_EQ(ids.back(), "emb");

    // Code mods probe every content type; texture-pack packages only theirs.
    EXPECT_THAT(mod("a").content_types, ElementsAre(0u));
    EXPECT_FALSE(mod("a").runtime_toggleable);
    EXPECT_THAT(mod("b").content_types, ElementsAre(texture_type_));
    EXPECT_TRUE(mod("b").runtime_toggleable);
    EXPECT_THAT(mod("dotted").content_types, ElementsAre(texture_type_));
    EXPECT_THAT(mod("offline").content_types, IsEmpty());
    EXPECT_TRUE(mod("offline").runtime_toggleable);
    EXPECT_EQ(mod("dotted").manifest.mod_root_path, mods_ / "e.f");

    // Thumbnails: ".dds" before ".png", none when the package has neither.
    EXPECT_EQ(text_of(context_.get_mod_thumbnail("a")), "a dds");
    EXPECT_EQ(text_of(context_.get_mod_thumbnail("b")), "b png");
    EXPECT_THAT(context_.get_mod_thumbnail("x.y"), IsEmpty());

    // Packages without "mod.json" that may go without one are named after the package.
    for (const char* id : {"b", "x.y"}) {
        const ModManifest& m = mod(id).manifest;
        EXPECT_EQ(m.display_name, id);
        EXPECT_THAT(m.authors, ElementsAre("Unknown"));
        EXPECT_EQ(m.version.to_string(), "0.0.0");
        EXPECT_EQ(m.minimum_plixo_version.to_string(), "0.0.0");
        EXPECT_TRUE(m.enabled_by_default);
        EXPECT_THAT(m.mod_game_ids, ElementsAre("pellona", "side"));
        EXPECT_THAT(m.dependencies, IsEmpty());
        EXPECT_THAT(m.config_schema.options, IsEmpty());
        EXPECT_TRUE(m.description.empty() && m.short_description.empty());
    }
    EXPECT_THAT(mod("b").game_indexes, ElementsAre(0u, 1u));
    EXPECT_THAT(mod("dotted").game_indexes, ElementsAre(1u));

    // A rescan starts over from the same folder.
    std::string again;
    EXPECT_EQ(scan(again).size(), expected_errors.size());
    EXPECT_EQ(again, expected_out);
    EXPECT_EQ(context_.get_mod_count(), 7u);
}

// Windows opens a device, never a file, under NUL.vlz, con.pxm or COM1 in any folder (with any
// extension, in any letter case, with blanks before the extension or dots at the end). Such
// packages opened here, and their ids named devices as configuration files there. Packages so
// named, and manifests whose id or native library is such a name, are refused on every system.
TEST_F(ModScan, NamesWindowsReservesForDevicesAreRefused) {
    const std::string device = "a name Windows reserves for a device";
    std::vector<std::tuple<fs::path, ModOpenStatus, std::string>> expected;
#ifndef _WIN32 // no such file can be made there
    for (const char* name : {"NUL.vlz", "con.vlz", "Com1.vlz", "nul .vlz", "LPT9.x.vlz", "CONOUT$.vlz", "aux..vlz"}) {
        zip(name, {{"vaelo.json", to_bytes("{}")}});
        expected.emplace_back(mods_ / name, ModOpenStatus::NotAFileOrFolder, device);
    }
    zip("CON.pxm", {{"mod.json", to_bytes(manifest("console"))}});
    expected.emplace_back(mods_ / "CON.pxm", ModOpenStatus::NotAFileOrFolder, device);
    folder("Com9", {{"mod.json", manifest("ninth")}});
    expected.emplace_back(mods_ / "Com9", ModOpenStatus::NotAFileOrFolder, device);
    // Read by no one: not a package.
    plixo_test::write_text(mods_ / "Com1.zip", "");
#endif
    for (const char* name : {"nullable.vlz", "com10.vlz", "x.nul.vlz"}) {
        zip(name, {{"vaelo.json", to_bytes("{}")}});
    }
    folder("id", {{"mod.json", manifest("Aux.cfg")}});
    expected.emplace_back(mods_ / "id", ModOpenStatus::IncorrectManifestFieldType, "id");
    folder("library", {{"mod.json", manifest("library", "pellona", R"(, "native_libraries": {"nul": ["f"]})")}});
    expected.emplace_back(mods_ / "library", ModOpenStatus::IncorrectManifestFieldType, "native_libraries");

    std::string out;
    std::vector<std::tuple<fs::path, ModOpenStatus, std::string>> errors;
    for (const ModOpenError& error : scan(out)) {
        errors.emplace_back(error.path, error.status, error.error_param);
    }
    EXPECT_THAT(errors, ::testing::UnorderedElementsAreArray(expected));
    std::vector<std::string> ids;
    for (const ModHandle& opened : context_.opened_mods()) {
        ids.push_back(opened.manifest.mod_id);
    }
    EXPECT_THAT(ids, ::testing::UnorderedElementsAre("nullable", "com10", "x.nul"));
#ifndef _WIN32
    EXPECT_THAT(out, HasSubstr("Opening mod NUL\n"));
    EXPECT_THAT(out, HasSubstr("Skipping non-mod Com1.zip\n"));
#endif
    // As the runtime prints a refusal after the scan.
    EXPECT_EQ(describe_mod_open_status(ModOpenStatus::NotAFileOrFolder) + " (" + device + ")",
              "Mod is not a file or folder (a name Windows reserves for a device)");
    // Opening by path refuses the name before looking at what lies there.
    std::string error_param;
    EXPECT_EQ(context_.open_mod_from_path(mods_ / "prn.pxm", error_param, {}, true), ModOpenStatus::NotAFileOrFolder);
    EXPECT_EQ(error_param, device);
}

// On Windows, whose file names ignore letter case, the mods "Alpha" and "alpha" shared
// mod_config/alpha.json: each read the other's values as foreign and wrote its own over them.
// The later of two mods whose configuration files the system takes for one is refused as a
// duplicate naming both, and the earlier keeps its file to itself. Other systems' rules come
// through the registry's file-name key (the Windows build runs the test with the system's own).
TEST_F(ModScan, ModsWhoseConfigurationFilesAreOneFileAreDuplicates) {
    zip("one.pxm", {{"mod.json", to_bytes(manifest("Alpha", "pellona", kSchema))}});
    zip("two.pxm", {{"mod.json", to_bytes(manifest("alpha", "pellona", kSchema))}});
    zip("three.pxm", {{"mod.json", to_bytes(manifest("beta", "pellona", kSchema))}});
    // The two in the order the folder lists them.
    std::vector<std::pair<fs::path, std::string>> alphas;
    for (const fs::directory_entry& entry : fs::directory_iterator(mods_)) {
        if (entry.path().filename() != "three.pxm") {
            alphas.emplace_back(entry.path(), entry.path().filename() == "one.pxm" ? "Alpha" : "alpha");
        }
    }
    ASSERT_EQ(alphas.size(), 2u);
    const auto errors_of = [&] {
        std::string out;
        std::vector<std::tuple<fs::path, ModOpenStatus, std::string>> errors;
        for (const ModOpenError& error : scan(out)) {
            errors.emplace_back(error.path, error.status, error.error_param);
        }
        return errors;
    };
    const std::tuple<fs::path, ModOpenStatus, std::string> duplicate{
        alphas[1].first, ModOpenStatus::DuplicateMod,
        alphas[1].second + ", whose configuration file is that of " + alphas[0].second};
#ifdef _WIN32
    EXPECT_THAT(errors_of(), ElementsAre(duplicate));
#else
    EXPECT_THAT(errors_of(), IsEmpty()) << "names that differ in case are two files here";
#endif
    context_.set_file_name_key([](const fs::path& path) {
        fs::path::string_type name = path.native();
        for (auto& c : name) {
            c = c >= 'a' && c <= 'z' ? static_cast<fs::path::value_type>(c - 'a' + 'A') : c;
        }
        return fs::path(name);
    });
    EXPECT_THAT(errors_of(), ElementsAre(duplicate));
    EXPECT_EQ(context_.get_mod_count(), 2u);
    context_.set_mod_config_value_by_id(alphas[0].second, "title", std::string("first"));
    context_.set_mod_config_value_by_id(alphas[1].second, "title", std::string("second"));
    context_.set_mod_config_value_by_id("beta", "title", std::string("beta's"));
    context_.flush_config_saves();
    std::vector<std::string> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(config_)) {
        files.push_back(entry.path().filename().string());
    }
    EXPECT_THAT(files, ::testing::UnorderedElementsAre(alphas[0].second + ".json", "beta.json"));
    EXPECT_THAT(plixo_test::read_text(config_ / (alphas[0].second + ".json")),
                ::testing::AllOf(HasSubstr("\"mod_id\": \"" + alphas[0].second + "\""), HasSubstr("\"first\"")));
}

// A pack without a manifest is named after its file; a file name that is no UTF-8 once became an
// id with raw bytes, which "mods.json" stored mangled, so the pack came back enabled and first
// at the next start and its configuration file stopped matching. Its escaped id once read like
// another file's own name ("caf%E9.vlz"), and whichever of the two came second in the folder
// was refused as a duplicate. Names that are UTF-8 keep their ids; no escaped id is one.
TEST_F(ModScan, PackNamesThatAreNotUtf8GiveIdsThatLastAcrossStarts) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows names are UTF-16 text: none holds bytes that are not UTF-8, and none a tab";
#endif
    const std::string escape = "\xEF\xBF\xBD"; // U+FFFD
    const std::string latin = "caf" + escape + "E9";
    const std::map<std::string, std::string> ids = {
        {"caf\xE9", latin},
        {"tab\tname\xC3\xA9", "tab" + escape + "09name\xC3\xA9"},
        {"plain", "plain"},
        // UTF-8 names are their own ids, whatever they hold.
        {"caf%E9", "caf%E9"},
        {"caf" + escape, "caf" + escape},
        {"caf" + escape + "e9", "caf" + escape + "e9"},
        // A name that reads as an escaped byte is escaped in full.
        {latin, "caf" + escape + "EF" + escape + "BF" + escape + "BD" + "E9"},
    };
    for (const auto& [name, id] : ids) {
        zip(name + ".vlz", {{"vaelo.json", to_bytes("{}")}});
    }
    std::string out;
    EXPECT_THAT(scan(out), IsEmpty());
    ASSERT_EQ(context_.opened_mods().size(), ids.size());
    for (const auto& [name, id] : ids) {
        EXPECT_EQ(mod(id).manifest.display_name, id) << name;
    }
    EXPECT_TRUE(context_.is_mod_enabled(latin));

    context_.enable_mod(latin, false, true);
    context_.set_mod_index("", latin, 2);
    context_.end_config_thread();
    EXPECT_THAT(plixo_test::read_text(scratch_ / "mods.json"), HasSubstr("\"" + latin + "\""));

    // The next start reads the file back: the pack stays disabled and third.
    EXPECT_THAT(scan(out), IsEmpty());
    EXPECT_FALSE(context_.is_mod_enabled(latin));
    EXPECT_EQ(context_.get_mod_order_index_by_id(latin), 2u);
}

// Every package's thumbnail was read whole at each scan and kept by the registry: packages of a
// few kilobytes, each with a 16 MiB thumbnail of zeros, held all of it from every start. A
// thumbnail is now read from its package when it is asked for.
TEST_F(ModScan, ThumbnailsStayInTheirPackagesUntilAskedFor) {
    const std::optional<std::uint64_t> before = plixo_test::allocated_bytes();
    if (!before) {
        GTEST_SKIP() << "the heap is counted in the sanitised build only";
    }
    constexpr std::uint64_t kThumbnailBytes = 16 << 20;
    zip("t0.vlz", {{"vaelo.json", to_bytes("{}")}, {"thumb.png", Bytes(kThumbnailBytes, 0)}});
    ASSERT_LT(fs::file_size(mods_ / "t0.vlz"), 64u << 10);
    for (int i = 1; i < 20; ++i) {
        fs::copy_file(mods_ / "t0.vlz", mods_ / ("t" + std::to_string(i) + ".vlz"));
    }
    std::string out;
    EXPECT_THAT(scan(out), IsEmpty());
    ASSERT_EQ(context_.get_mod_count(), 20u);
    const std::optional<std::uint64_t> after = plixo_test::allocated_bytes();
    EXPECT_LT(*after - std::min(*after, *before), kThumbnailBytes / 2) << "the scan kept thumbnails";
    EXPECT_EQ(context_.get_mod_thumbnail("t7").size(), kThumbnailBytes);
}

// A check decides from a thumbnail's stated size and first bytes: one it refuses costs those
// bytes alone, whatever the member declares; one it takes is read whole once more. The registry
// counts what it read. A refused "thumb.dds" is the mod's thumbnail still: "thumb.png" beside it
// is not read.
TEST_F(ModScan, AThumbnailCheckDecidesBeforeTheThumbnailIsReadWhole) {
    constexpr std::size_t kHead = 16;
    constexpr std::uint64_t kMiB = 1024 * 1024;
    Bytes large(kMiB, 'z');
    std::copy_n("large thumbnail.", kHead, large.begin());
    zip("zipped.vlz", {{"vaelo.json", to_bytes("{}")}, {"thumb.png", large}});
    folder("loose", {{"mod.json", manifest("loose")}, {"thumb.png", "short"}});
    zip("both.vlz", {{"vaelo.json", to_bytes("{}")},
                     {"thumb.dds", to_bytes("dds first bytes, then more")},
                     {"thumb.png", to_bytes("png")}});
    std::string out;
    EXPECT_THAT(scan(out), IsEmpty());

    std::vector<std::pair<std::uint64_t, std::string>> seen;
    bool accept = false;
    const ThumbnailCheck check = [&](std::uint64_t size, std::span<const std::uint8_t> head) {
        seen.emplace_back(size, std::string(head.begin(), head.end()));
        return accept;
    };
    const struct {
        const char* id;
        bool accept;
        std::string thumbnail;
        std::vector<std::pair<std::uint64_t, std::string>> seen; // (size, head) of each check
        std::uint64_t read;
    } cases[] = {
        {"zipped", false, "", {{kMiB, "large thumbnail."}}, kHead},
        {"zipped",
         true,
         std::string(large.begin(), large.end()),
         {{kMiB, "large thumbnail."}, {kMiB, "large thumbnail."}},
         kHead + kMiB},
        {"loose", true, "short", {{5, "short"}, {5, "short"}}, 5 + 5},
        {"both", false, "", {{26, "dds first bytes,"}}, kHead},
        {"unknown", true, "", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + (c.accept ? " taken" : " refused"));
        seen.clear();
        accept = c.accept;
        const std::uint64_t before = context_.get_thumbnail_bytes_read();
        EXPECT_EQ(text_of(context_.get_mod_thumbnail(c.id, check, kHead)), c.thumbnail);
        EXPECT_EQ(seen, c.seen);
        EXPECT_EQ(context_.get_thumbnail_bytes_read() - before, c.read);
    }
}

TEST_F(ModScan, QueriesAnswerByIndexAndByIdWithEmptyAnswersForUnknownOnes) {
    context_.register_game("side");
    zip("a.pxm",
        {{"mod.json", to_bytes(manifest("a", "pellona", kDependencies + kSchema))}, {"thumb.png", to_bytes("a png")}});
    zip("b.vlz", {{"vaelo.json", to_bytes("{}")}});
    folder("side", {{"mod.json", manifest("side-mod", "side")}});
    std::string out;
    ASSERT_THAT(scan(out), IsEmpty());
    const std::size_t count = context_.get_mod_count();
    ASSERT_EQ(count, 3u);

    // By index: every opened row, then rows beyond them.
    for (std::uint64_t index = 0; index < count; ++index) {
        const ModHandle& record = context_.opened_mods()[index];
        EXPECT_EQ(context_.get_mod_id(index), record.manifest.mod_id);
        EXPECT_EQ(context_.get_mod_display_name(index), record.manifest.display_name);
        EXPECT_EQ(context_.get_mod_file_path(index), record.manifest.mod_root_path);
        EXPECT_EQ(context_.get_mod_version(index), record.manifest.version);
        EXPECT_EQ(context_.get_mod_order_index(index), index); // no "mods.json": the scan order
        EXPECT_EQ(context_.get_mod_order_index_by_id(record.manifest.mod_id), index);
        EXPECT_EQ(context_.get_mod_id_from_filename(record.manifest.mod_root_path.filename()), record.manifest.mod_id);
    }
    for (const std::uint64_t beyond : {std::uint64_t{count}, kNoIndex}) {
        EXPECT_EQ(context_.get_mod_id(beyond), "");
        EXPECT_EQ(context_.get_mod_display_name(beyond), "");
        EXPECT_EQ(context_.get_mod_file_path(beyond), fs::path());
        EXPECT_EQ(context_.get_mod_version(beyond).major, 0xFFFFFFFFu);
        EXPECT_EQ(context_.get_mod_order_index(beyond), kNoIndex);
        EXPECT_EQ(context_.get_mod_dependency_id(beyond, 0), (std::pair<std::string, std::string>()));
        EXPECT_EQ(context_.is_dependency_met(beyond, "req"), DependencyStatus::NotLoaded);
    }

    // By id, opened and not.
    struct IdCase {
        std::string id;
        fs::path path;
        std::string thumbnail;
        std::size_t options;
    };
    const IdCase ids[] = {
        {"a", mods_ / "a.pxm", "a png", 3},
        {"b", mods_ / "b.vlz", "", 0},
        {"side-mod", mods_ / "side", "", 0},
        {"nope", {}, "", 0},
        {"", {}, "", 0},
    };
    for (const IdCase& c : ids) {
        const bool opened = !c.path.empty();
        EXPECT_EQ(context_.get_mod_path(c.id), c.path) << c.id;
        EXPECT_EQ(text_of(context_.get_mod_thumbnail(c.id)), c.thumbnail) << c.id;
        EXPECT_EQ(context_.get_mod_config_schema(c.id).options.size(), c.options) << c.id;
        EXPECT_EQ(context_.get_details_for_mod(c.id).has_value(), opened) << c.id;
        EXPECT_EQ(context_.get_mod_order_index_by_id(c.id) != kNoIndex, opened) << c.id;
        // Without "mods.json" every mod its manifest enables by default is on.
        EXPECT_EQ(context_.is_mod_enabled(c.id), opened) << c.id;
        EXPECT_FALSE(context_.is_mod_auto_enabled(c.id)) << c.id;
    }
    EXPECT_EQ(context_.get_mod_id_from_filename("A.pxm"), "");
    EXPECT_EQ(context_.get_mod_id_from_filename("a"), "");

    const std::optional<ModDetails> a = context_.get_details_for_mod("a");
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->display_name, "Name of a");
    EXPECT_EQ(a->version.to_string(), "1.2.3");
    EXPECT_THAT(a->authors, ElementsAre("Ann"));
    ASSERT_EQ(a->dependencies.size(), 2u);
    EXPECT_EQ(a->dependencies[0].mod_id, "req");
    EXPECT_TRUE(a->dependencies[1].optional);
    EXPECT_TRUE(a->runtime_toggleable);
    EXPECT_TRUE(a->enabled_by_default);

    // Before a game loads mods, every declared dependency is not loaded.
    const std::uint64_t a_index = context_.get_mod_order_index_by_id("a");
    EXPECT_EQ(context_.is_dependency_met(a_index, "req"), DependencyStatus::NotLoaded);
    EXPECT_EQ(context_.is_dependency_met(a_index, "opt"), DependencyStatus::NotLoaded);
    EXPECT_EQ(context_.is_dependency_met(a_index, "b"), DependencyStatus::NotDeclared);
    EXPECT_EQ(context_.get_mod_dependency_id(a_index, 0), (std::pair<std::string, std::string>()));

    // The menu's list per game, in the mod order.
    auto details_ids = [&](const std::string& game) {
        std::vector<std::string> result;
        for (const ModDetails& details : context_.get_mod_details(game)) {
            result.push_back(details.mod_id);
        }
        return result;
    };
    std::vector<std::string> all;
    for (std::uint64_t index = 0; index < count; ++index) {
        all.push_back(context_.get_mod_id(index));
    }
    EXPECT_EQ(details_ids(""), all);
    std::vector<std::string> pellona = all;
    std::erase(pellona, "side-mod");
    EXPECT_EQ(details_ids("pellona"), pellona);
    EXPECT_THAT(details_ids("side"), ::testing::UnorderedElementsAre("b", "side-mod"));
    EXPECT_THAT(details_ids("unregistered"), IsEmpty());

    context_.close_mods();
    EXPECT_EQ(context_.get_mod_count(), 0u);
    EXPECT_EQ(context_.get_mod_path("a"), fs::path());
    EXPECT_EQ(context_.get_mod_order_index(0), kNoIndex);
    EXPECT_THAT(context_.get_mod_details(""), IsEmpty());
}

TEST_F(ModScan, OpeningSinglePackages) {
    plixo_test::write_text(mods_ / "fake.pxm", "not a zip archive");
    zip("lost.pxm", {{"mod.json", to_bytes(manifest("lost", "elsewhere"))}});
    zip("found.pxm", {{"mod.json", to_bytes(manifest("lost"))}});
    zip("bare.pxm", {{"thumb.png", to_bytes("png")}});
    folder("tex.pack", {{"vaelo.json", "{}"}});
    struct Case {
        fs::path path;
        bool requires_manifest;
        ModOpenStatus status;
        std::string param;
    };
    const Case cases[] = {
        {mods_ / "absent.pxm", true, ModOpenStatus::DoesNotExist, ""},
#ifdef _WIN32
        // The device is refused by its name before the C++ library, which finds no status for it
        // there, could call it absent.
        {"\\\\.\\NUL", true, ModOpenStatus::NotAFileOrFolder, "a name Windows reserves for a device"},
#else
        {"/dev/null", true, ModOpenStatus::NotAFileOrFolder, ""},
#endif
        {mods_ / "fake.pxm", true, ModOpenStatus::InvalidZip, ""},
        {mods_ / "bare.pxm", true, ModOpenStatus::NoManifest, ""},
        {mods_ / "lost.pxm", true, ModOpenStatus::WrongGame, "elsewhere"},
        {mods_ / "found.pxm", true, ModOpenStatus::DuplicateMod, "lost"}, // the id stays taken
        {mods_ / "tex.pack", false, ModOpenStatus::Good, ""},
        {mods_ / "bare.pxm", false, ModOpenStatus::Good, ""},
    };
    for (const Case& c : cases) {
        std::string param = "stale";
        EXPECT_EQ(context_.open_mod_from_path(c.path, param, {}, c.requires_manifest), c.status) << c.path;
        EXPECT_EQ(param, c.param) << c.path;
    }
    EXPECT_FALSE(context_.get_details_for_mod("lost").has_value());
    // A folder's name loses what follows its last dot, as a file's does.
    EXPECT_EQ(context_.get_mod_path("tex"), mods_ / "tex.pack");
    EXPECT_EQ(context_.get_mod_path("bare"), mods_ / "bare.pxm");
    EXPECT_EQ(text_of(context_.get_mod_thumbnail("bare")), "png");

    // From memory: an archive, or the refusal of one.
    const Bytes good = zip_bytes({{"mod.json", to_bytes(manifest("memory"))}});
    const Bytes bad = to_bytes("no archive");
    std::string param;
    EXPECT_EQ(context_.open_mod_from_memory(bad, param, {}, true), ModOpenStatus::InvalidZip);
    EXPECT_EQ(context_.open_mod_from_memory(good, param, {}, true), ModOpenStatus::Good);
    EXPECT_EQ(context_.get_mod_path("memory"), fs::path());
    EXPECT_EQ(context_.get_mod_id_from_filename(""), "memory");
}

TEST_F(ModScan, AFolderOrEntryThatCannotBeReadIsNamedAndOpensNothing) {
    const Bytes embedded = zip_bytes({{"mod.json", to_bytes(manifest("emb"))}});
    context_.register_embedded_mod("emb", embedded);
    plixo_test::write_text(scratch_ / "file", "a file where the mods folder should be");
    std::string out;
    EXPECT_THAT(scan(out, scratch_ / "file"), IsEmpty());
    EXPECT_EQ(out, "Could not list the mods folder " + (scratch_ / "file").string() + ": Not a directory\n");
    EXPECT_THAT(context_.get_mod_details(""), ::testing::SizeIs(1)); // packages in memory still open

    EXPECT_THAT(scan(out, scratch_ / "missing"), IsEmpty());
    EXPECT_EQ(out,
              "Could not list the mods folder " + (scratch_ / "missing").string() + ": No such file or directory\n");

    // A link to nothing is no mod; a link to itself cannot be read.
    if (!platform::testing::make_symbolic_link(mods_ / "nowhere.pxm", mods_ / "dangling.pxm") ||
        !platform::testing::make_symbolic_link(mods_ / "loop.pxm", mods_ / "loop.pxm")) {
        GTEST_SKIP() << "link cases: " << platform::testing::kNoSymbolicLinks;
    }
    std::map<std::string, std::string> lines = {
        {"dangling.pxm", "Skipping non-mod dangling.pxm\n"},
        {"loop.pxm", "Could not read mod " + (mods_ / "loop.pxm").string() + ": Too many levels of symbolic links\n"},
    };
    std::string expected;
    for (const fs::directory_entry& entry : fs::directory_iterator(mods_)) {
        expected += lines.at(entry.path().filename().string());
    }
    EXPECT_THAT(scan(out), IsEmpty());
    EXPECT_EQ(out, expected);
}

TEST_F(ModScan, StoredConfigurationValuesAreReadWhenTheModOpens) {
    for (const char* id : {"backed", "foreign", "dropped"}) {
        folder(id, {{"mod.json", manifest(id, "pellona", kSchema)}});
    }
    // An unparsable file falls back to its ".bak" copy; unknown keys are ignored.
    plixo_test::write_text(config_ / "backed.json", R"({"mod_id": "backed", "storage": )");
    plixo_test::write_text(config_ / "backed.json.bak", R"({"mod_id": "backed", "storage": {
        "quality": "High", "scale": 3, "title": "mine", "gone": 1}})");
    // A file of another mod gives nothing.
    plixo_test::write_text(config_ / "foreign.json", R"({"mod_id": "someone", "storage": {"quality": "High"}})");
    // A choice the mod no longer has, and values of the wrong kind, are dropped.
    plixo_test::write_text(config_ / "dropped.json", R"({"mod_id": "dropped", "storage": {
        "quality": "Ultra", "scale": "big", "title": 7}})");
    std::string out;
    ASSERT_THAT(scan(out), IsEmpty());

    const ConfigStorage& backed = mod("backed").config_storage;
    EXPECT_EQ(backed.size(), 3u);
    EXPECT_EQ(backed.at("quality"), ConfigValue(std::uint32_t{1}));
    EXPECT_EQ(backed.at("scale"), ConfigValue(3.0));
    EXPECT_EQ(backed.at("title"), ConfigValue(std::string("mine")));
    EXPECT_THAT(mod("foreign").config_storage, IsEmpty());
    EXPECT_THAT(mod("dropped").config_storage, IsEmpty());
}

TEST(ModConfigStorage, TakesOnlyTheOptionAnIdAnswersFor) {
    plixo_test::ScratchFolder scratch;
    const std::string text = manifest("twice", "pellona", R"(, "config_schema": {"options": [
        {"id": "q", "name": "Q", "type": "Enum", "options": ["Low", "High"]},
        {"id": "q", "name": "Q again", "type": "String"}]})");
    ModManifest parsed;
    std::string param;
    ASSERT_EQ(parse_mod_manifest(parsed, std::vector<char>(text.begin(), text.end()), param), ModOpenStatus::Good);
    const fs::path file = scratch / "twice.json";
    ConfigStorage storage;

    // A text that is no choice of the first "q" is not stored under the second's type.
    plixo_test::write_text(file, R"({"mod_id": "twice", "storage": {"q": "free text"}})");
    EXPECT_TRUE(read_mod_config_storage(file, "twice", storage, parsed.config_schema));
    EXPECT_THAT(storage, IsEmpty());

    plixo_test::write_text(file, R"({"mod_id": "twice", "storage": {"q": "High"}})");
    EXPECT_TRUE(read_mod_config_storage(file, "twice", storage, parsed.config_schema));
    EXPECT_EQ(storage.at("q"), ConfigValue(std::uint32_t{1}));

    // Files that name no mod, hold no storage object, or are no JSON document at all.
    for (const char* unusable : {R"({"storage": {}})", R"({"mod_id": "twice", "storage": []})", "[1, 2]", "// {}"}) {
        plixo_test::write_text(file, unusable);
        EXPECT_FALSE(read_mod_config_storage(file, "twice", storage, parsed.config_schema)) << unusable;
    }
    EXPECT_FALSE(read_mod_config_storage(scratch / "absent.json", "twice", storage, parsed.config_schema));
}

} // namespace
