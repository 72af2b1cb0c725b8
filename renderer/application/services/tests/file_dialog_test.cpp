/*
 * Drives the static `FileDialog` calls against a fake chooser, so no desktop is needed. The
 * fixture installs the fake with `platform::set_file_chooser`; a dialog call then reaches
 * `choose`, which stores the request and returns whatever the test's `answer` yields. The tests
 * check both ends of that path, the request built and the path handed back, and that `isOpen` is
 * raised only while the chooser runs.
 */
#include "vaelo/file_dialog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include "platform/file_chooser.h"

namespace {

namespace fs = std::filesystem;
using Vaelo::FileDialog;
using Mode = platform::FileChooserMode;

// Records what it was asked and answers through `answer`.
class FakeChooser final : public platform::FileChooser {
public:
    std::function<platform::FileChooserResult()> answer = [] { return platform::FileChooserResult{}; };
    std::vector<platform::FileChooserRequest> requests;

    platform::FileChooserResult choose(const platform::FileChooserRequest& request) override {
        // Stored before answering, so a request is on record even when `answer` blocks or throws.
        requests.push_back(request);
        return answer();
    }
};

class FileDialogTest : public testing::Test {
protected:
    void SetUp() override {
        FileDialog::initialize();
        platform::set_file_chooser(&chooser_);
    }
    void TearDown() override {
        // Unhooked first, because the platform layer was given the address of a member that dies
        // with the fixture.
        platform::set_file_chooser(nullptr);
        FileDialog::shutdown();
    }

    FakeChooser chooser_;
};

TEST_F(FileDialogTest, EachDialogAsksForItsKindWithItsFilters) {
    chooser_.answer = [] { return platform::FileChooserResult{true, {"/packs/chosen"}}; };
    // Extensions are split at commas and empty pieces dropped: ",dds,," has four pieces, of which
    // only "dds" survives.
    const std::vector<FileDialog::Filter> filters{{"Images", "png,jpg"}, {"Presets", "json"}, {"Odd", ",dds,,"}};
    const std::vector<platform::FileChooserFilter> expected{
        {"Images", {"png", "jpg"}}, {"Presets", {"json"}}, {"Odd", {"dds"}}};

    EXPECT_EQ(FileDialog::getDirectoryPath(), fs::path("/packs/chosen"));
    EXPECT_EQ(FileDialog::getOpenFilename(filters), fs::path("/packs/chosen"));
    EXPECT_EQ(FileDialog::getSaveFilename(filters), fs::path("/packs/chosen"));
    EXPECT_EQ(FileDialog::getOpenFilename({}), fs::path("/packs/chosen"));

    ASSERT_EQ(chooser_.requests.size(), 4u);
    EXPECT_EQ(chooser_.requests[0].mode, Mode::Folder);
    EXPECT_TRUE(chooser_.requests[0].filters.empty());
    EXPECT_EQ(chooser_.requests[1].mode, Mode::OpenFile);
    EXPECT_EQ(chooser_.requests[1].filters, expected);
    EXPECT_EQ(chooser_.requests[2].mode, Mode::SaveFile);
    EXPECT_EQ(chooser_.requests[2].filters, expected);
    EXPECT_TRUE(chooser_.requests[3].filters.empty());
}

TEST_F(FileDialogTest, CancelOrNoPathGivesAnEmptyPath) {
    // Cancelled, cancelled with a path that must be ignored, and accepted without a path.
    const platform::FileChooserResult answers[] = {{false, {}}, {false, {"/ignored"}}, {true, {}}};
    for (const platform::FileChooserResult& answer : answers) {
        chooser_.answer = [answer] { return answer; };
        EXPECT_TRUE(FileDialog::getOpenFilename({}).empty());
        EXPECT_FALSE(FileDialog::isOpen.load());
    }
}

TEST_F(FileDialogTest, TheOpenFlagIsSeenFromOtherThreadsWhileADialogRuns) {
    std::promise<void> entered;
    std::promise<void> release;
    // `entered` can be set only once, so this answer serves a single dialog; a second call would
    // throw `std::future_error`.
    chooser_.answer = [&] {
        entered.set_value();
        release.get_future().wait();
        return platform::FileChooserResult{false, {}};
    };
    EXPECT_FALSE(FileDialog::isOpen.load());
    std::thread dialog([] { FileDialog::getSaveFilename({{"Presets", "json"}}); });
    entered.get_future().wait();
    bool seenOpen = false;
    // The flag is read while the chooser is still blocked on `release`. The result is checked only
    // after `dialog.join()`, since leaving the test with a joinable thread would terminate the
    // program.
    std::thread([&] { seenOpen = FileDialog::isOpen.load(); }).join();
    release.set_value();
    dialog.join();
    EXPECT_TRUE(seenOpen);
    EXPECT_FALSE(FileDialog::isOpen.load());
}

TEST_F(FileDialogTest, AThrowingChooserLeavesTheFlagDown) {
    chooser_.answer = []() -> platform::FileChooserResult { throw std::runtime_error("no desktop"); };
    EXPECT_THROW(FileDialog::getDirectoryPath(), std::runtime_error);
    EXPECT_FALSE(FileDialog::isOpen.load());
}

} // namespace
