// The texture-replacement row over real texture packs (folders and ".vlz" archives) loaded into a
// texture cache on the recording mock device, in headless ImGui frames with a fake file chooser.

#include "vaelo/replacement_inspector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "imgui_frames.h"
#include "replacement_pack_fixtures.h"
#include "texture_cache_fixture.h"
#include "vaelo/texture_cache.h"

namespace Vaelo {
namespace {
// Names that other sources of this program also define.
namespace replacement_inspector {

using ::testing::HasSubstr;
using testing::ImGuiFrames;
using ::testing::Not;
using namespace pack_fixtures;
namespace fs = std::filesystem;

// First part of the ID path of items in the row itself. Items in a popup start from the popup's
// own window name instead.
constexpr const char* window = ImGuiFrames::windowName;
constexpr const char* directoryOnlyMessage =
    "Textures can only be replaced when loading a texture pack as a single directory.";
// Drawn in the row, unlike the message above, which the archive test requires to be absent from
// the row's text.
constexpr const char* disabledLine = "Properties can only be edited when loading a texture pack as a single directory.";

struct RowFixture {
    std::function<void()> row(std::uint64_t hash, ReplacementShift shift = ReplacementShift::None) {
        // The cache pointer is looked up and the inspector made whenever the body runs. The
        // closure keeps a pointer to this fixture, so it must not outlive it.
        return [this, hash, shift] { ReplacementInspector::make(mock.cache.get()).inspect(hash, shift); };
    }
    std::optional<ResolvedReplacement> layerRecord(std::size_t layer, std::uint64_t hash) {
        // Held because the map is shared with pack loading. The record is returned by value, so
        // callers can use it after the lock is released.
        std::lock_guard lock(mock.cache->textureMapMutex);
        const auto& layers = mock.cache->textureMap.replacementMap.layers;
        // A missing layer and a missing hash give the same empty result, which lets a test check
        // that nothing was added without knowing how many layers exist.
        if (layer >= layers.size() || !layers[layer].contains(hash)) {
            return std::nullopt;
        }
        return layers[layer].at(hash);
    }

    // Members are destroyed in reverse order, so the cache goes before the scratch folder its
    // packs were loaded from, and the ImGui context goes last.
    ImGuiFrames frames;
    testing::ScratchFolder scratch;
    texture_cache_fixtures::MockCache mock;
    testing::FakeChooser chooser;
};

TEST(ReplacementInspector, ShowsAndCopiesTheHashAsSixteenDigits) {
    RowFixture fixture;
    EXPECT_THAT(fixture.frames.frame(fixture.row(0x1A)), HasSubstr("Hash: 0x000000000000001a"));
    fixture.frames.frame(fixture.row(0x1A), {window, "Copy hash"});
    // Comparing the whole list also proves that one press copies once. The copied text has no 0x
    // prefix, unlike the one on screen.
    EXPECT_EQ(fixture.frames.clipboard, std::vector<std::string>{"000000000000001a"});
    // A value that fills all sixteen digits, so neither padding nor a lost high half can hide a
    // mistake.
    EXPECT_EQ(replacementHashDigits(0xFEDCBA9876543210), "fedcba9876543210");

    // Without a texture cache the hash is still shown and copied; "Replace" explains itself.
    const auto uncached = [] { ReplacementInspector::make(nullptr).inspect(0x2B, ReplacementShift::Auto); };
    fixture.frames.frame(uncached, {window, "Copy hash"});
    // The clipboard still holds the copy made above, so only the newest entry is compared.
    EXPECT_EQ(fixture.frames.clipboard.back(), "000000000000002b");
    fixture.frames.frame(uncached, {window, "Replace"});
    EXPECT_TRUE(ImGuiFrames::popupOpen(ReplacementInspector::directoryOnlyPopup));
}

TEST(ReplacementInspector, AnArchivePackIsReadOnly) {
    RowFixture fixture;
    // The database names its file without an extension, and the row is expected to show the file
    // found for it, tex/a.png. The Half shift is what the last check compares with.
    const fs::path archive = Pack()
                                 .database(5, {{"tex/a", 0x30, ReplacementOperation::Stall, ReplacementShift::Half}})
                                 .add("tex/a.png", solidPNG(4, 4, 1))
                                 .writeArchive(fixture.scratch / "pack.vlz");
    ASSERT_TRUE(loadAndShow(*fixture.mock.cache, {archive, ""}));

    const std::string shown = fixture.frames.frame(fixture.row(0x30));
    EXPECT_THAT(shown, HasSubstr("Replacement: tex/a.png"));
    EXPECT_THAT(shown, HasSubstr(disabledLine));
    EXPECT_THAT(shown, Not(HasSubstr(directoryOnlyMessage)));

    fixture.frames.frame(fixture.row(0x30), {window, "Replace"});
    EXPECT_TRUE(ImGuiFrames::popupOpen(ReplacementInspector::directoryOnlyPopup));
    // The row must decline before it opens a file dialog, not after a file has been picked.
    EXPECT_TRUE(fixture.chooser.requests.empty());
    // A popup is a window of its own, so the path starts with its title.
    fixture.frames.frame(fixture.row(0x30), {"Replace directory only", "Close##replaceDirectoryOnly"});
    EXPECT_FALSE(ImGuiFrames::popupOpen(ReplacementInspector::directoryOnlyPopup));

    // The disabled combo does not open, so nothing can be chosen in it.
    fixture.frames.frame(fixture.row(0x30), {window, "Shift"});
    // ImGui names the window of a first-level combo "##Combo_00" and pushes each item's index as
    // an ID, so this path is the third item, Auto. Had the press worked, the shift would no longer
    // be Half.
    fixture.frames.frame(fixture.row(0x30), {"##Combo_00", 2, "Auto"});
    EXPECT_EQ(fixture.layerRecord(0, 0x30)->entryShift, ReplacementShift::Half);
}

TEST(ReplacementInspector, AnOutdatedDatabaseAsksForTheHasherTool) {
    RowFixture fixture;
    // Version 4 where the other tests write 5. The pack is a plain folder, so its version is the
    // only reason left to decline.
    const fs::path folder = Pack().database(4, {}).writeFolder(fixture.scratch / "old");
    ASSERT_TRUE(loadAndShow(*fixture.mock.cache, {folder, ""}));
    fixture.frames.frame(fixture.row(0x31), {window, "Replace"});
    EXPECT_TRUE(ImGuiFrames::popupOpen(ReplacementInspector::outdatedPopup));
    EXPECT_FALSE(ImGuiFrames::popupOpen(ReplacementInspector::directoryOnlyPopup));
    // As with an archive, no dialog is opened.
    EXPECT_TRUE(fixture.chooser.requests.empty());
}

TEST(ReplacementInspector, ReplacesWithAFileOfThePackFolderOnly) {
    RowFixture fixture;
    const fs::path folder = Pack()
                                .database(5, {{"tex/a", 0x40}})
                                .add("tex/a.png", solidPNG(4, 4, 1))
                                .add("sub/new.png", solidPNG(4, 4, 2))
                                .writeFolder(fixture.scratch / "pack");
    // Written into the scratch folder itself, so outside.png lies beside the pack folder and not
    // in it.
    Pack().add("outside.png", solidPNG(4, 4, 3)).writeFolder(fixture.scratch.path());
    ASSERT_TRUE(loadAndShow(*fixture.mock.cache, {folder, ""}));

    // A file inside the folder, named through a detour, becomes the replacement with the row's
    // shift.
    fixture.chooser.answers = {folder / "tex" / ".." / "sub" / "new.png"};
    // The hash 0x41 is not in the database, so this adds an entry instead of changing one. Half
    // differs from the row's default shift, so it shows that the shift was passed on.
    fixture.frames.frame(fixture.row(0x41, ReplacementShift::Half), {window, "Replace"});
    ASSERT_EQ(fixture.chooser.requests.size(), 1u);
    EXPECT_EQ(fixture.chooser.requests[0].mode, platform::FileChooserMode::OpenFile);
    EXPECT_EQ(fixture.chooser.requests[0].filters,
              (std::vector<platform::FileChooserFilter>{{"Image Files", {"dds", "png"}}}));
    const std::optional<ResolvedReplacement> added = fixture.layerRecord(0, 0x41);
    ASSERT_TRUE(added.has_value());
    // The detour through tex/.. is gone and the path is relative to the pack folder.
    EXPECT_EQ(added->relativePath, "sub/new.png");
    EXPECT_EQ(added->entryShift, ReplacementShift::Half);
    EXPECT_THAT(fixture.frames.frame(fixture.row(0x41)), HasSubstr("Replacement: sub/new.png"));

    // Files outside the folder, one climbing out of it: the error popup, nothing added.
    for (const fs::path& outside : {fixture.scratch / "outside.png", folder / ".." / "outside.png"}) {
        fixture.chooser.answers = {outside};
        fixture.frames.frame(fixture.row(0x42), {window, "Replace"});
        EXPECT_TRUE(ImGuiFrames::popupOpen(ReplacementInspector::errorPopup));
        EXPECT_FALSE(fixture.layerRecord(0, 0x42).has_value());
        // Closed in each pass, so that a popup found open in the next pass was opened by that
        // pass.
        fixture.frames.frame(fixture.row(0x42), {"Replace error", "Close##replaceError"});
        EXPECT_FALSE(ImGuiFrames::popupOpen(ReplacementInspector::errorPopup));
    }

    // A cancelled dialog does nothing.
    fixture.chooser.answers = {{}};
    fixture.frames.frame(fixture.row(0x43), {window, "Replace"});
    EXPECT_FALSE(ImGuiFrames::popupOpen(ReplacementInspector::errorPopup));
    EXPECT_FALSE(fixture.layerRecord(0, 0x43).has_value());
}

// The cache refuses the file chosen: a file that is no image, or any file once a load has started
// while the dialog was open. The row says why in a popup; replaced again once the load is shown, the
// file is added.
TEST(ReplacementInspector, ARefusedReplaceSaysWhyInAPopup) {
    RowFixture fixture;
    TextureCache& cache = *fixture.mock.cache;
    const fs::path folder = Pack()
                                .database(5, {})
                                .add("bad.png", textBytes("not an image"))
                                .add("good.png", solidPNG(4, 4, 1))
                                .writeFolder(fixture.scratch / "pack");
    ASSERT_TRUE(loadAndShow(cache, {folder, ""}));
    // Checks one refusal from start to end: popup open, reason shown, popup closed, nothing added.
    // Closing it matters, because the next refusal must open the popup again by itself.
    const auto refused = [&fixture](const char* said) {
        EXPECT_TRUE(ImGuiFrames::popupOpen(ReplacementInspector::refusedPopup));
        // The end of a popup's window ends ImGui's logging, so the text is taken through
        // popupFrame, which includes the popup's own.
        EXPECT_THAT(fixture.frames.popupFrame(fixture.row(0x70)), HasSubstr(said));
        fixture.frames.frame(fixture.row(0x70), {"Replace refused", "Close##replaceRefused"});
        EXPECT_FALSE(ImGuiFrames::popupOpen(ReplacementInspector::refusedPopup));
        EXPECT_FALSE(fixture.layerRecord(0, 0x70).has_value());
    };

    // The file lies in the pack folder, so it passes the location check and is refused for its
    // content.
    fixture.chooser.answers = {folder / "bad.png"};
    fixture.frames.frame(fixture.row(0x70), {window, "Replace"});
    refused("\"bad.png\" was not added: it is not an image the game can use (not a DDS or PNG file)");

    // The load started while the dialog is open is held before it opens the folder.
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    // Holds the load until released is set. The predicate covers spurious wakeups and a release
    // that comes before the wait. The hook uses this test's locals by reference, so the load has
    // to finish before they go out of scope.
    cache.packLoadCheckpoint = [&](PackSet&) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return released; });
    };
    // Runs between the press on "Replace" and the chooser's answer, so the load begins after the
    // row has decided to ask for a file.
    fixture.chooser.whileOpen = [&] { cache.loadReplacementDirectory({folder, ""}); };
    fixture.chooser.answers = {folder / "good.png"};
    fixture.frames.frame(fixture.row(0x70), {window, "Replace"});
    // Cleared so that the last replace does not start another load.
    fixture.chooser.whileOpen = nullptr;
    // good.png is a valid image, so the load is the only cause. The check reads the texture map
    // under its mutex while the load is still held, so the load must not own that mutex at the
    // checkpoint.
    refused("\"good.png\" was not added: texture packs started loading while the file was chosen: replace it "
            "again once they are shown");
    {
        // Set under the mutex, so the loading thread cannot test the flag, miss the notification
        // and then sleep for good.
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    // Replacing is accepted again only once the load is shown, so the last attempt has to wait for
    // it.
    ASSERT_TRUE(cache.waitForReplacementLoad());

    fixture.chooser.answers = {folder / "good.png"};
    fixture.frames.frame(fixture.row(0x70), {window, "Replace"});
    EXPECT_FALSE(ImGuiFrames::popupOpen(ReplacementInspector::refusedPopup));
    // Asserted first because the next line dereferences the record.
    ASSERT_TRUE(fixture.layerRecord(0, 0x70).has_value());
    EXPECT_EQ(fixture.layerRecord(0, 0x70)->relativePath, "good.png");
}

TEST(ReplacementInspector, TheCombosEditTheEntry) {
    RowFixture fixture;
    const fs::path folder =
        Pack().database(5, {{"tex/a", 0x50}}).add("tex/a.png", solidPNG(4, 4, 1)).writeFolder(fixture.scratch / "p");
    ASSERT_TRUE(loadAndShow(*fixture.mock.cache, {folder, ""}));
    EXPECT_THAT(fixture.frames.frame(fixture.row(0x50)), Not(HasSubstr(disabledLine)));

    fixture.frames.frame(fixture.row(0x50), {window, "Shift"});
    // BeginCombo derives its popup's ID by hashing "##ComboPopup" with the combo's own ID as the
    // seed, so popupOpen, which hashes from the window, cannot be used here.
    EXPECT_TRUE(ImGui::IsPopupOpen(ImHashStr("##ComboPopup", 0, ImGuiFrames::idOf({window, "Shift"})), 0));
    fixture.frames.frame(fixture.row(0x50), {"##Combo_00", 1, "Half"});
    // Read from the cache's layer rather than the drawn text, which proves that the choice reached
    // the entry and not just the combo.
    EXPECT_EQ(fixture.layerRecord(0, 0x50)->entryShift, ReplacementShift::Half);

    // The second combo reuses the window name "##Combo_00", as the first one's popup has closed by
    // then.
    fixture.frames.frame(fixture.row(0x50), {window, "Operation"});
    fixture.frames.frame(fixture.row(0x50), {"##Combo_00", 2, "Stall"});
    EXPECT_EQ(fixture.layerRecord(0, 0x50)->entryOperation, ReplacementOperation::Stall);
}

TEST(ReplacementInspector, TheLaterLayerSuppliesTheEntry) {
    RowFixture fixture;
    const fs::path first = Pack()
                               .database(5, {{"first/x", 0x60}})
                               .add("first/x.png", solidPNG(4, 4, 1))
                               .writeFolder(fixture.scratch / "first");
    const fs::path second = Pack()
                                .database(5, {{"second/x", 0x60}})
                                .add("second/x.png", solidPNG(4, 4, 2))
                                .writeArchive(fixture.scratch / "second.vlz");
    // Packs become layers in the order listed. Both hold the hash 0x60, so the second one must
    // win, even though it is an archive and the first is a folder.
    ASSERT_TRUE(loadAndShow(*fixture.mock.cache, {{first, ""}, {second, ""}}));
    const std::string text = fixture.frames.frame(fixture.row(0x60));
    EXPECT_THAT(text, HasSubstr("Replacement: second/x.png"));
    EXPECT_THAT(text, Not(HasSubstr("first/x.png")));
}

TEST(ReplacementInspector, PackRelativePaths) {
    testing::ScratchFolder scratch;
    const fs::path pack = scratch / "pack";
    // Only pack and pack/sub exist. The files named below are never created.
    fs::create_directories(pack / "sub");
    EXPECT_EQ(packRelativePath(pack, pack / "sub" / "a.png"), fs::path("sub/a.png"));
    // Paths that do not exist yet are made canonical lexically.
    EXPECT_EQ(packRelativePath(pack / "sub" / "..", pack / "new" / "b.png"), fs::path("new/b.png"));
    // The folder itself is not a file inside it, so the result is empty rather than ".".
    EXPECT_EQ(packRelativePath(pack, pack), std::nullopt);
    EXPECT_EQ(packRelativePath(pack, scratch / "other.png"), std::nullopt);
    // "pack2" starts with the letters of "pack", so the paths have to be compared by whole
    // components.
    EXPECT_EQ(packRelativePath(pack, pack / ".." / "pack2" / "c.png"), std::nullopt);
#ifndef _WIN32
    // A name longer than the file system takes cannot be made canonical (Windows' C++ library
    // makes such a path canonical lexically).
    EXPECT_EQ(packRelativePath(pack, pack / std::string(300, 'n') / "d.png"), std::nullopt);
#endif
}

} // namespace replacement_inspector
} // namespace
} // namespace Vaelo
