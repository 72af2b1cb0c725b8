#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "glue/file_dialog.h"
#include "platform/file_chooser.h"

namespace {

namespace fs = std::filesystem;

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

DialogCall run_single(platform::FileChooserResult result) {
    FakeChooser chooser(std::move(result));
    platform::set_file_chooser(&chooser);
    DialogCall call;
    glue::open_file_dialog([&](bool chosen, const fs::path& path) {
        call.calls++;
        call.chosen = chosen;
        call.paths.push_back(path);
    });
    platform::set_file_chooser(nullptr);
    EXPECT_EQ(chooser.asked.mode, platform::FileChooserMode::OpenFile);
    EXPECT_TRUE(chooser.asked.filters.empty());
    return call;
}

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

} // namespace
