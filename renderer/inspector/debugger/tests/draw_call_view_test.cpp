// The draw-call view on a fixture workload in headless ImGui frames: the preset key it hands
// out, the nodes the debugger's selection opens, tile copies, lists indexed out of range, and
// the TMEM and shader dumps through a fake file chooser.

#include "vaelo/draw_call_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "imgui_frames.h"
#include "pack_fixtures.h"
#include "texture_cache_fixture.h"
#include "vaelo/debugger.h"
#include "vaelo/framebuffer_manager.h"
#include "vaelo/raster_shader.h"
#include "vaelo/testing/workload_fixture.h"
#include "vaelo/texture_cache.h"
#include "vaelo/workload.h"

namespace Vaelo {
namespace {

using testing::addPair;
using testing::addProjection;
using testing::appendVertex;
using testing::FixtureVertex;
using ::testing::HasSubstr;
using testing::ImGuiFrames;
using ::testing::Not;

// First element of the item paths that the clicks below use.
constexpr const char* window = ImGuiFrames::windowName;

// Reads in binary mode so that line-end bytes arrive unchanged. A file that cannot be opened gives
// an empty string, the same as an empty file.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The texture field holds a texture hash for ordinary tiles and a framebuffer copy's id when copy
// is set. Each caller passes a different sample width, so the printed width tells which tile was
// shown.
TileRequest tileWith(std::uint64_t texture, std::uint16_t sampleWidth, bool copy = false) {
    TileRequest tile;
    tile.texture = texture;
    tile.sampleWidth = sampleWidth;
    tile.usesFramebufferCopy = copy ? 1 : 0;
    return tile;
}

// One pair with a perspective projection of one call and a rectangle projection of one call.
// The perspective call has three tiles (hash 0, hash 0xB, a framebuffer copy of id 77), two
// load operations and one triangle.
struct Fixture {
    Fixture() {
        DrawData& data = workload.drawData;
        FixtureVertex vertex;
        vertex.position = {1, 2, 3};
        const std::uint32_t index = appendVertex(data, vertex);
        // All three corners use the same vertex, which is enough for one triangle's worth of
        // lines.
        data.faceIndices = {index, index, index};
        // Taken before the tiles are added, because the list may already hold entries; the tests
        // address tiles relative to this start.
        tileStart = static_cast<std::uint32_t>(data.tileRequests.size());
        data.tileRequests.push_back(tileWith(0, 5));
        data.tileRequests.push_back(tileWith(0xB, 7));
        data.tileRequests.push_back(tileWith(77, 9, true));
        // Belongs to no call at first, since the perspective call covers three tiles. Its id 78
        // has no copy target, which a later check uses.
        data.tileRequests.push_back(tileWith(78, 11, true));
        loadStart = static_cast<std::uint32_t>(data.loadOperations.size());
        LoadOperation load;
        load.texture.width = 123;
        data.loadOperations.push_back(load);
        load.texture.width = 456;
        data.loadOperations.push_back(load);

        workload.frameNumber = 9;
        FramebufferPair& pair = addPair(workload);
        pair.colorSize = 2;
        // The order matters: projection 0 is the perspective one and projection 1 the rectangle
        // one, and the helpers below select them by these numbers.
        addProjection(pair, Projection::Perspective);
        addProjection(pair, Projection::Rectangle);

        DrawCall& call = addCall(0);
        call.triangleCount = 1;
        call.faceIndicesStart = 0;
        call.rdpTileIndex = tileStart;
        call.rdpTileCount = 3;
        call.loadStart = loadStart;
        call.loadCount = 2;
        call.combineL = 0x00121824;
        call.combineH = 0xFF5FFE38;
        call.otherModeL = 0x00552078;
        call.otherModeH = 0x00102000;
        call.geometryMode = 0x00220405;
        // Bits 7 and 3 show up in the view as "Combine" and "Unknown".
        call.closingMask = DrawAttributeSet((1u << 7) | (1u << 3));
        call.shaderDescription.flags = 0x1234;

        DrawCall& rectangle = addCall(1);
        rectangle.rectDsdx = static_cast<std::int16_t>(0xFC00);
        rectangle.rectDtdy = 1024;

        auto copy = std::make_unique<FramebufferCopyTarget>();
        copy->id = 77;
        copy->address = 0x100;
        copy->width = 32;
        // Stored under the same id as the copy itself, which is how the tile with texture 77 finds
        // it.
        framebufferManager.copyTargets[77] = std::move(copy);
    }

    DrawCall& addCall(std::uint32_t projection) {
        FramebufferPair& pair = workload.pairs[0];
        return testing::addCall(workload, pair, pair.projections[projection]);
    }
    // Returns a reference into the workload, so a test can alter the call between two frames and
    // see the change in the next one.
    DrawCall& call(std::uint32_t projection = 0) { return workload.pairs[0].projections[projection].drawCalls[0]; }

    // The function keeps a pointer to the fixture, so it must not outlive it. Only the two indexes
    // are fixed when it is created; everything else is read when the frame is drawn.
    std::function<void()> view(std::uint32_t projection = 0, std::uint32_t call = 0) {
        return [this, projection, call] {
            drawCallView(debugger, workload, 0, projection, call, framebufferManager, textureCache, key, createPreset);
        };
    }

    Workload workload;
    FramebufferManager framebufferManager{8 * 1024 * 1024};
    Debugger debugger;
    // Stays null in the plain fixture, whose tests draw the view without a cache; DumpFixture sets
    // it.
    TextureCache* textureCache = nullptr;
    DrawCallKey key;
    bool createPreset = false;
    std::uint32_t tileStart = 0;
    std::uint32_t loadStart = 0;
};

TEST(DrawCallView, CreateDrawCallModKeepsEachTileInItsSlot) {
    ImGuiFrames frames;
    Fixture fixture;
    // A stale hash in a slot this call does not use. The click must clear it, so the key has to be
    // rebuilt whole and not just filled in where tiles exist.
    fixture.key.tmemHashes[5] = 0x55;

    // Drawing alone must not ask for a preset; only the click may raise the flag.
    frames.frame(fixture.view());
    EXPECT_FALSE(fixture.createPreset);

    frames.frame(fixture.view(), {window, "Create draw call mod"});
    ASSERT_TRUE(fixture.createPreset);
    // Slot 0 has no hash, slot 1 holds the second tile's, and the tile that samples a framebuffer
    // copy leaves slot 2 empty, as full sync's matching key does.
    const std::uint64_t expected[8] = {0, 0xB, 0, 0, 0, 0, 0, 0};
    for (int slot = 0; slot < 8; slot++) {
        EXPECT_EQ(fixture.key.tmemHashes[slot], expected[slot]) << slot;
    }
    // The combiner, other-mode and geometry words go into the key exactly as the call holds them.
    const DrawCall& call = fixture.call();
    EXPECT_EQ(fixture.key.combineL, call.combineL);
    EXPECT_EQ(fixture.key.combineH, call.combineH);
    EXPECT_EQ(fixture.key.otherModeL, call.otherModeL);
    EXPECT_EQ(fixture.key.otherModeH, call.otherModeH);
    EXPECT_EQ(fixture.key.geometryMode, call.geometryMode);
}

// Draws three views: the perspective call, the same call with a tile whose copy is missing, and
// the rectangle call.
TEST(DrawCallView, ShowsTheCallsDetailsAndItsTileCopies) {
    ImGuiFrames frames;
    Fixture fixture;
    const std::string text = frames.frame(fixture.view(), {}, 4);
    EXPECT_THAT(text, HasSubstr("Draw Attributes Changed"));
    EXPECT_THAT(text, HasSubstr("Unknown"));
    EXPECT_THAT(text, HasSubstr("Combine"));
    EXPECT_THAT(text, HasSubstr("Triangle count: 1"));
    EXPECT_THAT(text, HasSubstr("Face Indices Start: 0"));
    EXPECT_THAT(text, HasSubstr("#0: INDEX"));
    EXPECT_THAT(text, HasSubstr("Min/Max model matrix: 0/0"));
    EXPECT_THAT(text, HasSubstr("Load operation #1:"));
    EXPECT_THAT(text, HasSubstr("Width: 456"));
    EXPECT_THAT(text, HasSubstr("Texture tile #2:"));
    // The tile copy of id 77 exists; the tile with id 78 is not drawn by this call.
    EXPECT_THAT(text, HasSubstr("Tile Copy ID 77"));
    EXPECT_THAT(text, HasSubstr("Address 256 / 0x100"));
    EXPECT_THAT(text, HasSubstr("Cycle #1:"));
    // The mode words are printed in decimal: 0x00552078 is 5578872, and 0x00220405 below is
    // 2229253.
    EXPECT_THAT(text, HasSubstr("Other mode low: 5578872"));
    EXPECT_THAT(text, HasSubstr("Cycle type: G_CYC_2CYCLE"));
    EXPECT_THAT(text, HasSubstr("Geometry mode: 2229253"));
    EXPECT_THAT(text, HasSubstr("Scissor Mode: 0"));
    // Rectangle lines belong to the rectangle projection's call and must not appear here.
    EXPECT_THAT(text, Not(HasSubstr("Rect:")));

    // A copy that the framebuffer manager no longer holds shows nothing.
    fixture.call().rdpTileIndex = fixture.tileStart + 3;
    // Leaves only the tile with id 78, so its sample width of 11 still shows but no tile copy
    // does.
    fixture.call().rdpTileCount = 1;
    const std::string missing = frames.frame(fixture.view(), {}, 4);
    EXPECT_THAT(missing, HasSubstr("Sample Width 11"));
    EXPECT_THAT(missing, Not(HasSubstr("Tile Copy")));

    const std::string rectangle = frames.frame(fixture.view(1), {}, 4);
    EXPECT_THAT(rectangle, HasSubstr("Dsdx: 4294966272 (-1.000000)"));
    EXPECT_THAT(rectangle, HasSubstr("Triangle contents"));
}

TEST(DrawCallView, TheSelectionOpensExactlyTheSelectedNodes) {
    ImGuiFrames frames;
    Fixture fixture;
    fixture.debugger.applySelection = true;
    // Selections are indexes into the workload's lists, not positions within the call, so the
    // start is added. This picks the second tile, with sample width 7, and the first load, with
    // width 123.
    fixture.debugger.selectedTextureTile = static_cast<std::int32_t>(fixture.tileStart + 1);
    fixture.debugger.selectedLoadOperation = static_cast<std::int32_t>(fixture.loadStart);
    const std::string text = frames.frame(fixture.view());
    EXPECT_THAT(text, HasSubstr("Sample Width 7"));
    // The neighbouring tile must stay closed: the selection opens one node, not the whole list.
    EXPECT_THAT(text, Not(HasSubstr("Sample Width 5")));
    EXPECT_THAT(text, HasSubstr("Width: 123"));
    EXPECT_THAT(text, Not(HasSubstr("Width: 456")));

    // Without a pending selection the nodes keep the state the selection left.
    fixture.debugger.applySelection = false;
    // The selected indexes are still set, but without applySelection they are ignored; the node is
    // open because ImGui remembers its state between frames.
    const std::string again = frames.frame(fixture.view());
    EXPECT_THAT(again, HasSubstr("Sample Width 7"));
}

// Breaks every index a call holds and expects a message for each, even where start plus offset
// exceeds 32 bits.
TEST(DrawCallView, IndexesOutsideTheWorkloadListsShowOutOfRange) {
    ImGuiFrames frames;
    Fixture fixture;
    DrawCall& call = fixture.call();
    // faceIndices has three entries, so starting at 2 leaves one readable corner, and the next
    // one, #3, is already outside.
    call.faceIndicesStart = 2;
    call.triangleCount = 1000000;
    // Two different bad values, so the messages show that minimum and maximum are checked
    // separately.
    call.minModelMatrix = 60000;
    call.maxModelMatrix = 60001;
    // The third tile is at 4294967294 + 2 = 4294967296, which needs 64 bits. A 32-bit sum would
    // wrap to 0 and show the list's first tile instead of the message.
    call.rdpTileIndex = 0xFFFFFFFE;
    call.rdpTileCount = 3;
    // The same limit one step sooner: the second load is at 4294967295 + 1.
    call.loadStart = 0xFFFFFFFF;
    call.loadCount = 2;
    const std::string text = frames.frame(fixture.view(), {}, 4);
    EXPECT_THAT(text, HasSubstr("#3: out of range"));
    EXPECT_THAT(text, HasSubstr("Min matrix 60000: out of range"));
    EXPECT_THAT(text, HasSubstr("Max matrix 60001: out of range"));
    EXPECT_THAT(text, HasSubstr("Texture tile 4294967296 out of range"));
    EXPECT_THAT(text, HasSubstr("Load operation 4294967296 out of range"));

    fixture.call(1).rawVertexStart = 0xFFFFFFF0;
    // Three vertices per triangle make 3221225472, too many for a signed 32-bit count, and adding
    // the start goes past the unsigned range as well.
    fixture.call(1).triangleCount = 0x40000000;
    EXPECT_THAT(frames.frame(fixture.view(1), {}, 4), HasSubstr("#4294967280: out of range"));
    // The projection has a single call, so index 5 must give a message before any call is read.
    EXPECT_THAT(frames.frame(fixture.view(0, 5)), HasSubstr("Draw call 5 out of range"));
}

// Extends the fixture with a texture cache that holds the bytes for hash 0xB, the hash of the
// call's second tile, and with a chooser that answers file dialogs from a list.
struct DumpFixture : Fixture {
    DumpFixture() {
        // Stopped before the map is filled, so the test alone decides what the cache holds.
        mock.stopUploadThread();
        // Only borrowed: mock owns the cache, and both live as long as the fixture.
        textureCache = mock.cache.get();
        auto texture = texture_cache_fixtures::tmemTexture();
        // Includes a zero byte and both line-end bytes, so a dump written as text or as a C string
        // would come out different.
        texture->bytes = {0x00, 0xFF, 0x10, 0x0A, 0x0D};
        // The map is shared state, so the lock is held while adding to it, until the constructor
        // ends.
        std::lock_guard lock(textureCache->textureMapMutex);
        textureCache->textureMap.add(0xB, 0, std::move(texture));
    }

    texture_cache_fixtures::MockCache mock;
    testing::ScratchFolder scratch;
    testing::FakeChooser chooser;
};

TEST(DrawCallView, DumpsTMEMBytesThroughTheSaveDialog) {
    ImGuiFrames frames;
    DumpFixture fixture;
    const std::filesystem::path path = fixture.scratch / "tmem.bin";
    fixture.chooser.answers = {path};
    // The click has to land on the tile with hash 0xB, the one whose bytes are in the cache.
    frames.frame(fixture.view(), {window, 1, "Texture tile", "Dump TMEM"}, 4);
    ASSERT_EQ(fixture.chooser.requests.size(), 1u);
    EXPECT_EQ(fixture.chooser.requests[0].mode, platform::FileChooserMode::SaveFile);
    EXPECT_EQ(fixture.chooser.requests[0].filters, (std::vector<platform::FileChooserFilter>{{"BIN Files", {"bin"}}}));
    // The length is given because the data starts with a zero byte, which would otherwise end the
    // string at once.
    EXPECT_EQ(readFile(path), std::string("\x00\xFF\x10\x0A\x0D", 5));

    // A hash the cache does not hold asks for no file; a cancelled dialog writes nothing.
    EXPECT_FALSE(dumpTMEM(*fixture.textureCache, 0xC, 9));
    EXPECT_EQ(fixture.chooser.requests.size(), 1u);
    // Removes the first dump, so the check below shows that the cancelled dialog created nothing.
    std::filesystem::remove(path);
    // One answer that is an empty path, which stands for a cancelled dialog.
    fixture.chooser.answers = {{}};
    EXPECT_FALSE(dumpTMEM(*fixture.textureCache, 0xB, 9));
    EXPECT_FALSE(std::filesystem::exists(path));

    // A file that cannot be written says so, naming it.
    const std::filesystem::path unwritable = fixture.scratch / "missing" / "tmem.bin";
    // The parent folder does not exist, so opening the file for writing fails.
    fixture.chooser.answers = {unwritable};
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(dumpTMEM(*fixture.textureCache, 0xB, 9));
    const std::string error = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(error, HasSubstr(unwritable.string()));
    // One newline means one message: the failure is reported once.
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1);
}

TEST(DrawCallView, DumpsTheSpecializedShaderTexts) {
    ImGuiFrames frames;
    DumpFixture fixture;
    // Generated from the same shader description the view uses, so the dumps can be compared as
    // whole texts.
    const SpecializedHLSL expected = RasterShader::writeSpecializedHLSL(fixture.call().shaderDescription);
    const std::filesystem::path pixel = fixture.scratch / "pixel.hlsl";
    const std::filesystem::path vertex = fixture.scratch / "vertex.hlsl";
    fixture.chooser.answers = {pixel};
    frames.frame(fixture.view(), {window, "Dump Pixel Shader"});
    // The answers are replaced before each click, so each dump goes to its own file.
    fixture.chooser.answers = {vertex};
    frames.frame(fixture.view(), {window, "Dump Vertex Shader"});
    ASSERT_EQ(fixture.chooser.requests.size(), 2u);
    EXPECT_EQ(fixture.chooser.requests[1].filters, (std::vector<platform::FileChooserFilter>{{"HLSL", {"hlsl"}}}));
    // readFile returns an empty string for a missing file, so an empty expected text would let the
    // next comparison pass without any dump.
    EXPECT_FALSE(expected.pixel.empty());
    EXPECT_EQ(readFile(pixel), expected.pixel);
    EXPECT_EQ(readFile(vertex), expected.vertex);
}

} // namespace
} // namespace Vaelo
