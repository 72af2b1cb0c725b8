#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "glue/file_dialog.h"

namespace {

namespace fs = std::filesystem;
using Kind = glue::HelperProgramFileChooser::Kind;

class FakeChooser final : public glue::FileChooser {
public:
    explicit FakeChooser(glue::FileDialogResult result) : result_(std::move(result)) {}
    glue::FileDialogResult choose(bool multiple) override {
        asked_multiple = multiple;
        return result_;
    }
    bool asked_multiple = false;

private:
    glue::FileDialogResult result_;
};

struct DialogCall {
    int calls = 0;
    bool chosen = false;
    std::vector<fs::path> paths;
};

DialogCall run_single(glue::FileDialogResult result) {
    FakeChooser chooser(std::move(result));
    glue::set_file_chooser(&chooser);
    DialogCall call;
    glue::open_file_dialog([&](bool chosen, const fs::path& path) {
        call.calls++;
        call.chosen = chosen;
        call.paths.push_back(path);
    });
    glue::set_file_chooser(nullptr);
    EXPECT_FALSE(chooser.asked_multiple);
    return call;
}

DialogCall run_multiple(glue::FileDialogResult result) {
    FakeChooser chooser(std::move(result));
    glue::set_file_chooser(&chooser);
    DialogCall call;
    glue::open_file_dialog_multiple([&](bool chosen, const std::vector<fs::path>& paths) {
        call.calls++;
        call.chosen = chosen;
        call.paths = paths;
    });
    glue::set_file_chooser(nullptr);
    EXPECT_TRUE(chooser.asked_multiple);
    return call;
}

TEST(FileDialog, SingleChoiceCallsBackOnceWithThePathOrNothing) {
    const DialogCall chosen = run_single({true, {"/roms/pellona.z64"}});
    EXPECT_EQ(chosen.calls, 1);
    EXPECT_TRUE(chosen.chosen);
    EXPECT_EQ(chosen.paths, std::vector<fs::path>{"/roms/pellona.z64"});

    const DialogCall cancelled = run_single({false, {}});
    EXPECT_EQ(cancelled.calls, 1);
    EXPECT_FALSE(cancelled.chosen);
    EXPECT_EQ(cancelled.paths, std::vector<fs::path>{fs::path{}});

    // A chooser that confirmed without handing over a path chose nothing the launcher can use.
    const DialogCall empty = run_single({true, {}});
    EXPECT_FALSE(empty.chosen);
    EXPECT_EQ(empty.paths, std::vector<fs::path>{fs::path{}});
}

TEST(FileDialog, MultipleChoiceKeepsTheConfirmationEvenWithoutPaths) {
    const DialogCall chosen = run_multiple({true, {"/mods/a.pxm", "/mods/b.pxm"}});
    EXPECT_EQ(chosen.calls, 1);
    EXPECT_TRUE(chosen.chosen);
    EXPECT_EQ(chosen.paths, (std::vector<fs::path>{"/mods/a.pxm", "/mods/b.pxm"}));

    const DialogCall none = run_multiple({true, {}});
    EXPECT_TRUE(none.chosen);
    EXPECT_TRUE(none.paths.empty());

    const DialogCall cancelled = run_multiple({false, {}});
    EXPECT_FALSE(cancelled.chosen);
}

TEST(FileDialog, HelperArgumentVectors) {
    using Chooser = glue::HelperProgramFileChooser;
    EXPECT_EQ(Chooser::arguments_for({Kind::Zenity, "zenity"}, false),
              (std::vector<std::string>{"zenity", "--file-selection"}));
    EXPECT_EQ(Chooser::arguments_for({Kind::Zenity, "zenity"}, true),
              (std::vector<std::string>{"zenity", "--file-selection", "--multiple", "--separator=\n"}));
    EXPECT_EQ(Chooser::arguments_for({Kind::Kdialog, "/usr/bin/kdialog"}, false),
              (std::vector<std::string>{"/usr/bin/kdialog", "--getopenfilename"}));
    EXPECT_EQ(Chooser::arguments_for({Kind::Kdialog, "kdialog"}, true),
              (std::vector<std::string>{"kdialog", "--getopenfilename", "--multiple", "--separate-output"}));
}

// The chooser runs as a helper program. A fake one records the arguments it was given and
// answers with a fixed output and exit status.
class HelperChooser : public testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("file_dialog_test_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // A helper that writes its arguments to args.txt, prints `output` and exits with `status`.
    fs::path make_helper(const std::string& output, int status) {
        const fs::path answer = folder_ / "answer.txt";
        std::ofstream(answer, std::ios::binary) << output;
        const fs::path helper = folder_ / "chooser";
        std::ofstream(helper) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (folder_ / "args.txt").string() << "'\ncat '"
                              << answer.string() << "'\nexit " << status << "\n";
        fs::permissions(helper, fs::perms::owner_all);
        return helper;
    }

    std::string recorded_arguments() {
        std::ifstream in(folder_ / "args.txt");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path folder_;
};

TEST_F(HelperChooser, PathsComeBackVerbatimOnePerLine) {
    const fs::path helper = make_helper("/roms/my rom;$(touch x).z64\n\n/roms/second.z64\r\n", 0);
    glue::HelperProgramFileChooser chooser({{Kind::Zenity, (folder_ / "missing").string()}, {Kind::Kdialog, helper}});
    const glue::FileDialogResult result = chooser.choose(true);
    EXPECT_TRUE(result.chosen);
    EXPECT_EQ(result.paths, (std::vector<fs::path>{"/roms/my rom;$(touch x).z64", "/roms/second.z64"}));
    EXPECT_EQ(recorded_arguments(), "--getopenfilename\n--multiple\n--separate-output\n");
    EXPECT_FALSE(fs::exists(fs::current_path() / "x"));
}

TEST_F(HelperChooser, CancelAndMissingHelpersChooseNothing) {
    const fs::path helper = make_helper("", 1);
    glue::HelperProgramFileChooser cancelled({{Kind::Zenity, helper}});
    EXPECT_FALSE(cancelled.choose(false).chosen);
    EXPECT_EQ(recorded_arguments(), "--file-selection\n");

    glue::HelperProgramFileChooser none({{Kind::Zenity, (folder_ / "missing").string()}});
    testing::internal::CaptureStderr();
    const glue::FileDialogResult result = none.choose(false);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("No file chooser could be started"), std::string::npos);
    EXPECT_FALSE(result.chosen);
    EXPECT_TRUE(result.paths.empty());
}

} // namespace
