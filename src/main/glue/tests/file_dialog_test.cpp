/*
 * Runs the single and the multiple file dialog against a chooser that returns a prepared answer,
 * so no real dialog opens. The chooser and the UI bridge are program-wide settings: a test
 * installs its own, opens the dialogs and clears the setting again before it ends. The answer
 * arrives through the callback before the dialog call returns, which lets the two run helpers
 * collect it in a local record and hand that back for checking.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "glue/file_dialog.h"
#include "glue/ui_bridge.h"
#include "glue/window_callbacks.h"
#include "platform/file_chooser.h"

namespace {

namespace fs = std::filesystem;

// Keeps the last request in a public field, so a test can check what was asked after the dialog
// has returned. A later request overwrites the earlier one.
class FakeChooser final : public platform::FileChooser {
public:
    explicit FakeChooser(platform::FileChooserResult result) : result_(std::move(result)) {}
    platform::FileChooserResult choose(const platform::FileChooserRequest& request) override {
        asked = request;
        return result_;
    }
    platform::FileChooserRequest asked;

private:
    platform::FileChooserResult result_;
};

struct DialogCall {
    int calls = 0;
    bool chosen = false;
    std::vector<fs::path> paths;
};

// Opens the single dialog without filters and returns what its callback received. Each call
// appends its path, so a callback that passes an empty path still leaves one entry in the list,
// and a second call would show up as a second entry.
DialogCall run_single(platform::FileChooserResult result) {
    FakeChooser chooser(std::move(result));
    platform::set_file_chooser(&chooser);
    DialogCall call;
    glue::open_file_dialog([&](bool chosen, const fs::path& path) {
        call.calls++;
        call.chosen = chosen;
        call.paths.push_back(path);
    });
    // The chooser was registered by address and lives on this stack frame, so it has to be
    // unregistered before the function returns.
    platform::set_file_chooser(nullptr);
    EXPECT_EQ(chooser.asked.mode, platform::FileChooserMode::OpenFile);
    EXPECT_TRUE(chooser.asked.filters.empty());
    return call;
}

// Unlike run_single, the callback already receives a list, so the record takes it over whole; an
// empty list therefore stays empty and does not become one empty path.
DialogCall run_multiple(platform::FileChooserResult result) {
    FakeChooser chooser(std::move(result));
    platform::set_file_chooser(&chooser);
    DialogCall call;
    glue::open_file_dialog_multiple([&](bool chosen, const std::vector<fs::path>& paths) {
        call.calls++;
        call.chosen = chosen;
        call.paths = paths;
    });
    platform::set_file_chooser(nullptr);
    EXPECT_EQ(chooser.asked.mode, platform::FileChooserMode::OpenFiles);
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
    // Cancelling still calls back, with one empty path, so the caller is not left waiting for an
    // answer.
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
    // The opposite of the single dialog: a confirmed answer with no paths is passed on as chosen,
    // so a caller has to check the list as well as the flag.
    EXPECT_TRUE(none.chosen);
    EXPECT_TRUE(none.paths.empty());

    const DialogCall cancelled = run_multiple({false, {}});
    EXPECT_FALSE(cancelled.chosen);
}

// The bridge callback below captures nothing, so the messages it receives go into a list that
// outlives the test body. Being shared, the list must be cleared before each check.
std::vector<std::string>& shown_errors() {
    static std::vector<std::string> errors;
    return errors;
}

TEST(FileDialog, DialogsCarryTheProgramTitleAndTheFiltersInOrder) {
    FakeChooser chooser({true, {"/roms/pellona.v64"}});
    platform::set_file_chooser(&chooser);
    glue::open_file_dialog([](bool, const fs::path&) {},
                           {Vaelo::FileFilter("N64 ROMs", "z64,n64,v64"), Vaelo::FileFilter("All Files", "*")});
    EXPECT_EQ(chooser.asked.title, glue::kGameWindowTitle);
    // The extension text is split at its commas, so "z64,n64,v64" becomes three entries, while "*"
    // stays a single one. Both the filters and the extensions within them keep their order.
    EXPECT_EQ(chooser.asked.filters,
              (std::vector<platform::FileChooserFilter>{{"N64 ROMs", {"z64", "n64", "v64"}}, {"All Files", {"*"}}}));
    glue::open_file_dialog_multiple([](bool, const std::vector<fs::path>&) {});
    EXPECT_EQ(chooser.asked.title, glue::kGameWindowTitle);
    platform::set_file_chooser(nullptr);
}

TEST(FileDialog, WithoutAChooserProgramThePlayerIsToldWhichToInstall) {
    glue::UiBridge bridge;
    bridge.show_error_message = [](const char* text) { shown_errors().push_back(text); };
    glue::set_ui_bridge(bridge);
    shown_errors().clear();
    platform::FileChooserResult none;
    // Naming missing programs is what sets this answer apart from a plain cancel: the names end up
    // in the message, joined with "or".
    none.missing_programs = {"zenity", "kdialog"};
    const std::string expected = "No file can be chosen: this needs a file chooser program, and none is installed. "
                                 "Install zenity or kdialog and try again.";

    const DialogCall single = run_single(none);
    EXPECT_EQ(single.calls, 1);
    EXPECT_FALSE(single.chosen);
    const DialogCall multiple = run_multiple(none);
    EXPECT_EQ(multiple.calls, 1);
    EXPECT_FALSE(multiple.chosen);
    // Each dialog reports the problem for itself, so two attempts give the same message twice.
    EXPECT_EQ(shown_errors(), (std::vector<std::string>{expected, expected}));

    // A dialog that was shown and cancelled says nothing.
    shown_errors().clear();
    run_single({false, {}});
    EXPECT_TRUE(shown_errors().empty());
    glue::set_ui_bridge({});
}

} // namespace
