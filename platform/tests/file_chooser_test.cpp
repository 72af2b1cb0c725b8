/*
 * Checks how a request for files becomes a helper program's argument vector, how the helper's
 * output and exit status become a result, and how an installed chooser replaces the standard one.
 * The argument vectors are compared directly, without starting a program. The tests that do start
 * one use a fixture that writes a shell script into a folder of its own: the chooser runs the
 * script, which records its arguments in one file and prints a prepared answer from another, and
 * the test then compares both ends. On Windows the system's dialog takes the place of the helpers.
 */
#include "platform/file_chooser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/scratch_folder.h"
#include "platform/testing/system.h"

namespace {

namespace fs = std::filesystem;
using platform::FileChooserMode;
using platform::FileChooserRequest;

#ifndef _WIN32
using Chooser = platform::HelperProgramFileChooser;
using Kind = Chooser::Kind;
using Arguments = std::vector<std::string>;

// The two programs want filters in different shapes. Zenity gets one option per filter, label
// first. Kdialog gets a start folder, here ".", and then a single argument with patterns before
// labels and a newline between filters; without filters both of these arguments are left out.
TEST(FileChooser, HelperArgumentVectors) {
    const std::vector<platform::FileChooserFilter> filters{{"Images", {"png", "jpg"}}, {"Presets; all", {"json"}}};
    struct Case {
        Kind kind;
        FileChooserRequest request;
        Arguments expected;
    };
    const Case cases[] = {
        {Kind::Zenity, {FileChooserMode::OpenFile, {}, {}}, {"zenity", "--file-selection"}},
        {Kind::Zenity,
         {FileChooserMode::OpenFiles, {}, {}},
         {"zenity", "--file-selection", "--multiple", "--separator=\n"}},
        {Kind::Zenity,
         {FileChooserMode::OpenFile, filters, {}},
         {"zenity", "--file-selection", "--file-filter=Images | *.png *.jpg", "--file-filter=Presets; all | *.json"}},
        {Kind::Zenity,
         {FileChooserMode::SaveFile, filters, {}},
         {"zenity", "--file-selection", "--save", "--confirm-overwrite", "--file-filter=Images | *.png *.jpg",
          "--file-filter=Presets; all | *.json"}},
        // A folder choice has no file types to offer.
        {Kind::Zenity, {FileChooserMode::Folder, filters, {}}, {"zenity", "--file-selection", "--directory"}},
        {Kind::Kdialog, {FileChooserMode::OpenFile, {}, {}}, {"kdialog", "--getopenfilename"}},
        {Kind::Kdialog,
         {FileChooserMode::OpenFiles, {}, {}},
         {"kdialog", "--getopenfilename", "--multiple", "--separate-output"}},
        {Kind::Kdialog,
         {FileChooserMode::OpenFile, filters, {}},
         {"kdialog", "--getopenfilename", ".", "*.png *.jpg|Images\n*.json|Presets; all"}},
        {Kind::Kdialog,
         {FileChooserMode::SaveFile, filters, {}},
         {"kdialog", "--getsavefilename", ".", "*.png *.jpg|Images\n*.json|Presets; all"}},
        {Kind::Kdialog, {FileChooserMode::Folder, filters, {}}, {"kdialog", "--getexistingdirectory"}},
        // A title, and a filter that takes every file.
        {Kind::Zenity,
         {FileChooserMode::OpenFile, {{"All Files", {"*"}}}, "Pellona: Plixoiled"},
         {"zenity", "--file-selection", "--title=Pellona: Plixoiled", "--file-filter=All Files | *"}},
        {Kind::Kdialog,
         {FileChooserMode::OpenFile, {{"All Files", {"*"}}}, "Pellona: Plixoiled"},
         {"kdialog", "--title", "Pellona: Plixoiled", "--getopenfilename", ".", "*|All Files"}},
        {Kind::Zenity,
         {FileChooserMode::Folder, {}, "Pick"},
         {"zenity", "--file-selection", "--title=Pick", "--directory"}},
    };
    for (const Case& c : cases) {
        const std::string program = c.kind == Kind::Zenity ? "zenity" : "kdialog";
        EXPECT_EQ(Chooser::arguments_for({c.kind, program}, c.request), c.expected)
            << program << " mode " << static_cast<int>(c.request.mode);
    }
    // The first element is the program exactly as configured, path included, and not a name
    // derived from the kind.
    EXPECT_EQ(Chooser::arguments_for({Kind::Kdialog, "/usr/bin/kdialog"}, {})[0], "/usr/bin/kdialog");
}
#endif

TEST(FileChooser, FiltersFromExtensionLists) {
    using Filter = platform::FileChooserFilter;
    EXPECT_EQ(Filter::from_spec("Image Files", "dds,png"), (Filter{"Image Files", {"dds", "png"}}));
    // Splitting at the commas gives five pieces, three of them empty; the empty ones are dropped
    // and the order of the others is kept.
    EXPECT_EQ(Filter::from_spec("Odd", ",json,,bin,"), (Filter{"Odd", {"json", "bin"}}));
    // An empty list still gives a filter with its name, but with no patterns.
    EXPECT_EQ(Filter::from_spec("None", ""), (Filter{"None", {}}));
}

#ifndef _WIN32
// The chooser runs as a helper program. A fake one records the arguments it was given and
// answers with a fixed output and exit status.
class HelperChooser : public testing::Test {
protected:
    void SetUp() override {
        // The program id and the test's name keep tests that run at the same time out of each
        // other's folders.
        folder_ = fs::temp_directory_path() /
                  ("file_chooser_test_" + std::to_string(platform::testing::test_program_id()) + "_" +
                   std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what an interrupted earlier run may have left, since an old args.txt would pass
        // for a fresh recording.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // A helper that writes its arguments to args.txt, prints `output` and exits with `status`.
    fs::path make_helper(const std::string& output, int status) {
        // The answer is kept in a file and printed with cat, so quotes, dollar signs or a missing
        // final newline in it never pass through the script's own shell syntax.
        const fs::path answer = folder_ / "answer.txt";
        std::ofstream(answer, std::ios::binary) << output;
        const fs::path helper = folder_ / "chooser";
        // printf repeats its format for each argument, so args.txt has one argument per line and
        // an argument wrongly split at a space would show as an extra line. The folder's path
        // stands between single quotes in the script and so must not contain one.
        std::ofstream(helper) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (folder_ / "args.txt").string() << "'\ncat '"
                              << answer.string() << "'\nexit " << status << "\n";
        // A newly written file has no execute permission, and without it the script could not be
        // started by its path.
        fs::permissions(helper, fs::perms::owner_all);
        return helper;
    }

    // Gives an empty string when no helper ran, because args.txt is then absent.
    std::string recorded_arguments() {
        std::ifstream in(folder_ / "args.txt");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path folder_;
};

TEST_F(HelperChooser, PathsComeBackVerbatimOnePerLine) {
    // Besides shell characters, the answer holds a blank line, which must not become an empty
    // path, and a carriage return before the last newline, which must not stay in the file name.
    const fs::path helper = make_helper("/roms/my rom;$(touch x).z64\n\n/roms/second.z64\r\n", 0);
    // The first helper does not exist, so the choice has to fall to the second; the kdialog
    // options in the recorded arguments show that it did.
    Chooser chooser({{Kind::Zenity, (folder_ / "missing").string()}, {Kind::Kdialog, helper}});
    const platform::FileChooserResult result = chooser.choose({FileChooserMode::OpenFiles, {}, {}});
    EXPECT_TRUE(result.chosen);
    EXPECT_EQ(result.paths, (std::vector<fs::path>{"/roms/my rom;$(touch x).z64", "/roms/second.z64"}));
    EXPECT_EQ(recorded_arguments(), "--getopenfilename\n--multiple\n--separate-output\n");
    // A shell that evaluated the returned path would have run touch and left this file in the
    // current folder.
    EXPECT_FALSE(fs::exists(fs::current_path() / "x"));
}

TEST_F(HelperChooser, FilterTextReachesTheHelperAsOneArgument) {
    const fs::path helper = make_helper("/presets/new.json\n", 0);
    Chooser chooser({{Kind::Zenity, helper}});
    const platform::FileChooserResult result =
        chooser.choose({FileChooserMode::SaveFile, {{"Presets $(touch y) `id`", {"json"}}}, {}});
    EXPECT_TRUE(result.chosen);
    EXPECT_EQ(result.paths, std::vector<fs::path>{"/presets/new.json"});
    // The label's spaces, dollar sign and backquotes all arrive inside one line, so nothing split
    // or expanded the filter on its way.
    EXPECT_EQ(recorded_arguments(),
              "--file-selection\n--save\n--confirm-overwrite\n--file-filter=Presets $(touch y) `id` | *.json\n");
    EXPECT_FALSE(fs::exists(fs::current_path() / "y"));
}

TEST_F(HelperChooser, CancelAndMissingHelpersChooseNothing) {
    // The helper prints a path but exits with 1: the status decides, and the printed path is
    // discarded.
    const fs::path helper = make_helper("/ignored\n", 1);
    Chooser cancelled({{Kind::Zenity, helper}});
    const platform::FileChooserResult cancel = cancelled.choose({FileChooserMode::Folder, {}, {}});
    EXPECT_FALSE(cancel.chosen);
    EXPECT_TRUE(cancel.paths.empty());
    EXPECT_EQ(recorded_arguments(), "--file-selection\n--directory\n");

    // A helper that started and was cancelled does not count as missing.
    EXPECT_TRUE(cancel.missing_programs.empty());

    const std::string missing_zenity = (folder_ / "missing-zenity").string();
    const std::string missing_kdialog = (folder_ / "missing-kdialog").string();
    Chooser none({{Kind::Zenity, missing_zenity}, {Kind::Kdialog, missing_kdialog}});
    testing::internal::CaptureStderr();
    // Standard error is captured around this call alone, so the comparison that follows covers
    // exactly the one warning, which names the programs in the order they were listed.
    const platform::FileChooserResult result = none.choose({});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[WARN] No file chooser could be started (install " + missing_zenity + " or " + missing_kdialog + ")\n");
    EXPECT_FALSE(result.chosen);
    EXPECT_TRUE(result.paths.empty());
    EXPECT_EQ(result.missing_programs, (std::vector<std::string>{missing_zenity, missing_kdialog}));
}
#else
// Without a desktop (Wine with no display) the system's dialog cannot be shown: every kind of
// request reports nothing chosen, at once, instead of failing or waiting.
TEST(FileChooser, SystemDialogWithoutADesktopChoosesNothing) {
    const char* display = std::getenv("DISPLAY");
    // An empty DISPLAY counts as no desktop. Outside Wine the test is skipped whatever the
    // variable holds.
    if (!platform::testing::under_wine() || (display != nullptr && display[0] != '\0')) {
        GTEST_SKIP() << "a desktop is here: the dialog would open and wait for a person";
    }
    const std::vector<platform::FileChooserFilter> filters{{"Images", {"png", "jpg"}}, {"Everything", {"*"}}};
    for (const FileChooserMode mode :
         {FileChooserMode::OpenFile, FileChooserMode::OpenFiles, FileChooserMode::SaveFile, FileChooserMode::Folder}) {
        SCOPED_TRACE(static_cast<int>(mode));
        const platform::FileChooserResult result = platform::current_file_chooser().choose({mode, filters, "Pick"});
        EXPECT_FALSE(result.chosen);
        EXPECT_TRUE(result.paths.empty());
    }
}
#endif

// The fake is installed by address and compared by address; its choose is not called. It lives on
// this function's stack, so it has to be removed again before the test returns, or later callers
// would reach a dead object.
TEST(FileChooser, InstalledChooserServesUntilRemoved) {
    struct Fake final : platform::FileChooser {
        platform::FileChooserResult choose(const FileChooserRequest&) override { return {true, {"/fake"}}; }
    } fake;
    platform::FileChooser& standard = platform::current_file_chooser();
    platform::set_file_chooser(&fake);
    EXPECT_EQ(&platform::current_file_chooser(), &fake);
    platform::set_file_chooser(nullptr);
    // Passing null brings back the very object that served before, not a new one.
    EXPECT_EQ(&platform::current_file_chooser(), &standard);
}

} // namespace
