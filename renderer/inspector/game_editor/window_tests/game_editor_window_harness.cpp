/*
 * Drives the game editor in a real window for tests and reads back what it shows. Linker-wrapped
 * ImGui calls record each identified item's label, rectangle and windows, and the lookup functions
 * search that record so a test can aim at a widget by its label. The fixture opens the window,
 * installs the editor, and feeds synthetic SDL input and a small N64 display list to the
 * application. Input helpers push events and then call drawFrame, which returns once that frame's
 * alternating red or blue marker is visible, so later lookups and pixel reads see its result.
 * SetUp, startApplication, openEditor, input, endApplication and TearDown is the expected order.
 */
#include "game_editor_window_harness.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "../../../display_list/tests/ucode_test_support.h"
#include "vaelo/game_editor.h"
#include "vaelo/game_editor_entry.h"
#include "vaelo/imgui_compat.h"
#include "vaelo/inspector.h"
#include "vaelo/rdram_range.h"
#include "vaelo/testing/application_window.h"
#include "vaelo/testing/game_list_encoders.h"
#include "vaelo/testing/rsp_records.h"
#include "vaelo/testing/test_window.h"
#include "vaelo/testing/vi_registers.h"

#include "vaelo/testing/window_pixels.h"

#include <SDL2/SDL.h>

// The record of item rectangles. The link routes ImGui's own calls (from its widget code) to
// these functions instead of the originals (--wrap); they record and forward.
namespace {

// One instance serves the whole process, and the mutex guards all its fields. Labels accumulate
// across frames and tests, while the two item lists are replaced as frames advance.
struct ItemRecorder {
    std::mutex mutex;
    // What each id was made from, as the widgets asked for it.
    std::unordered_map<ImGuiID, std::string> labels;
    // The items of the frame being built and of the last frame that added any.
    std::vector<Vaelo::testing::RecordedItem> building;
    // Stays as it was through frames that add no identified item, because the swap happens only
    // when building holds something.
    std::vector<Vaelo::testing::RecordedItem> latest;
    // ImGui's frame count for the items in building; -1 matches no real frame, so the first item
    // recorded starts a new list.
    int buildingFrame = -1;
};

ItemRecorder& recorder() {
    static ItemRecorder instance;
    return instance;
}

} // namespace

extern "C" {
// These are the mangled names of ImGuiWindow::GetID(const char*, const char*) and ImGui::ItemAdd.
// The parameter lists are encoded in them, so a change of either signature in ImGui needs new
// names here and in the link options.
ImGuiID __real__ZN11ImGuiWindow5GetIDEPKcS1_(ImGuiWindow* window, const char* text, const char* textEnd);
bool __real__ZN5ImGui7ItemAddERK6ImRectjPS1_i(const ImRect& bb, ImGuiID id, const ImRect* navBB, ImGuiItemFlags flags);

ImGuiID __wrap__ZN11ImGuiWindow5GetIDEPKcS1_(ImGuiWindow* window, const char* text, const char* textEnd) {
    const ImGuiID id = __real__ZN11ImGuiWindow5GetIDEPKcS1_(window, text, textEnd);
    ItemRecorder& record = recorder();
    std::lock_guard lock(record.mutex);
    // A null textEnd means the text runs to its terminator. The label is kept whole, including any
    // "##" suffix that ImGui hides on screen, so lookups have to spell that suffix out too.
    record.labels[id] = textEnd != nullptr ? std::string(text, textEnd) : std::string(text);
    return id;
}

bool __wrap__ZN5ImGui7ItemAddERK6ImRectjPS1_i(const ImRect& bb, ImGuiID id, const ImRect* navBB, ImGuiItemFlags flags) {
    const bool visible = __real__ZN5ImGui7ItemAddERK6ImRectjPS1_i(bb, id, navBB, flags);
    // Plain text and other items without an id have nothing to be looked up by, so they are left
    // out of the record.
    if (id == 0) {
        return visible;
    }
    ImGuiWindow* window = ImGui::GetCurrentWindowRead();
    ItemRecorder& record = recorder();
    std::lock_guard lock(record.mutex);
    const int frame = ImGui::GetFrameCount();
    // ImGui gives no end-of-frame call here, so the first identified item with a new frame number
    // closes the previous list. With items A and B from frame 7, the first item of frame 8 moves
    // both into latest and starts building afresh.
    if (frame != record.buildingFrame) {
        if (!record.building.empty()) {
            record.latest = std::move(record.building);
        }
        // A moved-from vector has unspecified contents, so it is emptied explicitly before the new
        // frame's items go in.
        record.building.clear();
        record.buildingFrame = frame;
    }
    Vaelo::testing::RecordedItem item;
    item.id = id;
    // An id that did not come from text, such as one hashed from an integer, has no entry; its
    // item keeps an empty label and can be found by id alone.
    if (const auto label = record.labels.find(id); label != record.labels.end()) {
        item.label = label->second;
    }
    if (window != nullptr) {
        item.clip = window->InnerClipRect;
        item.window = window->Name;
        item.rootWindow = window->RootWindow != nullptr ? window->RootWindow->Name : window->Name;
    }
    item.rect = bb;
    item.frame = frame;
    // Clipped items are recorded as well, with visible false. scrollIntoView depends on this to
    // learn where an off-screen item lies.
    item.visible = visible;
    record.building.push_back(std::move(item));
    return visible;
}
}

namespace Vaelo::testing {

namespace {

// The items of the last complete frame: the frame being built is complete once the editor's
// frame has ended, which is when tests look.
std::vector<RecordedItem> latestItems() {
    // The list is copied while the lock is held, so callers can search it, and move items out of
    // it, without touching the shared record.
    ItemRecorder& record = recorder();
    std::lock_guard lock(record.mutex);
    return record.building.empty() ? record.latest : record.building;
}

// An empty name matches every window. Comparing the root window as well lets a test name the
// top-level window for an item that sits in one of its child regions.
bool inWindow(const RecordedItem& item, const std::string& window) {
    return window.empty() || item.window == window || item.rootWindow == window;
}

// Where the frame's pieces lie in RDRAM.
constexpr std::uint32_t ucodeText = 0x700000;
constexpr std::uint32_t ucodeData = 0x710000;
// The display list has the 0x10000 bytes up to geometryAddress, which is 8192 commands of 8 bytes.
// Nothing checks this, so a longer list from extraCommands would overwrite the vertices and
// matrices.
constexpr std::uint32_t listAddress = 0x010000;
// The eight vertices take 0x80 bytes here, and each matrix takes 0x40, which is why the
// projection, modelview and viewport can follow at 0x200, 0x240 and 0x280.
constexpr std::uint32_t geometryAddress = 0x020000;
constexpr std::uint32_t projectionAddress = geometryAddress + 0x200;
constexpr std::uint32_t modelViewAddress = geometryAddress + 0x240;
constexpr std::uint32_t viewportAddress = geometryAddress + 0x280;
constexpr std::uint32_t framebufferAddress = 0x100000;

constexpr std::uint32_t fillCycle = 3u << 20;
// RGBA5551 pairs.
constexpr std::uint32_t backgroundFill = 0x42114211;
// Opaque red for even frames, opaque blue for odd ones. The order must agree with
// markerImGuiColors and with the channel test in drawFrame.
constexpr std::uint32_t markerFills[] = {0xF801F801, 0x003F003F};
// The same colours as ImGui's packed ABGR.
constexpr ImU32 markerImGuiColors[] = {0xFF0000FF, 0xFFFF0000};

// The geometry: a perspective projection (near 1, far 100, w = -z), a modelview that moves
// everything 8 units away and a 320 x 240 viewport, so that a vertex (x, y, 0) lands at
// console pixel (20 x + 160, 120 - 15 y). Two quads: x 1 to 3 and 4 to 6, y -1 to -6.
void writeGeometry(RDRAMImage& rdram) {
    constexpr float nearPlane = 1.0f;
    constexpr float farPlane = 100.0f;
    const float projection[4][4] = {{1, 0, 0, 0},
                                    {0, 1, 0, 0},
                                    {0, 0, -(farPlane + nearPlane) / (farPlane - nearPlane), -1},
                                    {0, 0, -2.0f * farPlane * nearPlane / (farPlane - nearPlane), 0}};
    // Matrices are laid out for row vectors, so the translation is in the last row. A vertex at z
    // 0 ends up at z -8 and therefore gets w 8.
    const float modelView[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, -8, 1}};
    writeN64Matrix(rdram, projectionAddress, projection);
    writeN64Matrix(rdram, modelViewAddress, modelView);
    // Viewport values are in quarter pixels: 640 is 160 and 480 is 120. For x 1 the result is 160
    // * 1 / 8 + 160 = 180.
    writeN64Viewport(rdram, viewportAddress, {640, 480, 511}, {640, 480, 511});
    std::vector<N64Vertex> vertices;
    for (const std::int16_t left : {std::int16_t{1}, std::int16_t{4}}) {
        // Corners go round each quad in order, giving vertices 0 to 3 and then 4 to 7, the indices
        // frameList draws. On the console screen the quads cover x 180 to 220 and x 240 to 280,
        // both with y 135 to 210.
        for (const auto& [x, y] : {std::pair{0, -1}, std::pair{2, -1}, std::pair{2, -6}, std::pair{0, -6}}) {
            N64Vertex v;
            v.x = static_cast<std::int16_t>(left + x);
            v.y = static_cast<std::int16_t>(y);
            v.color[3] = 255;
            vertices.push_back(v);
        }
    }
    writeN64Vertices(rdram, geometryAddress, vertices);
}

DisplayListBuilder frameList(int markerIndex, const std::function<void(DisplayListBuilder&)>& extra) {
    namespace ex2 = f3dex2;
    DisplayListBuilder list;
    // Coordinates carry two fraction bits, hence the shifts. Fill-cycle rectangles include their
    // last column and row, so 0 to 319 fills all 320 columns and the marker at 300 to 319 by 224
    // to 239 is 20 x 16 pixels, while the scissor's far edge is exclusive.
    list.setColorImage(0, 2, 320, framebufferAddress)
        .setScissor(0, 0, 0, 320 << 2, 240 << 2)
        .setOtherMode(fillCycle, 0)
        .setFillColor(backgroundFill)
        .fillRectangle(0, 0, 319 << 2, 239 << 2)
        .setFillColor(markerFills[markerIndex])
        .fillRectangle(300 << 2, 224 << 2, 319 << 2, 239 << 2)
        // One cycle, the primitive colour alone, no depth.
        .setOtherMode(0, 0)
        .setCombine(0xFCFFFFFF, 0xFFFDF6FB);
    append(list, {f3dex2Viewport(viewportAddress), f3dex2Matrix(projectionAddress, true, true, false),
                  f3dex2Matrix(modelViewAddress, false, true, false), f3dex2GeometryMode(0xFFFFFFFF, 0),
                  f3dex2Vertex(geometryAddress, 8, 0)});
    list.setPrimColor(0, 0, 0x00FF00FF);
    append(list, {f3dex2Quad(0, 1, 2, 3)});
    list.setPrimColor(0, 0, 0x0000FFFF);
    append(list, {f3dex2Quad(4, 5, 6, 7)});
    // Extra commands run after both quads, so with depth off they draw over them. They inherit the
    // one-cycle mode, the blue primitive colour and the eight loaded vertices.
    if (extra) {
        extra(list);
    }
    list.fullSync();
    append(list, {endList(ex2::EndDisplayList)});
    return list;
}

// The test whose windows the installed editor draws.
GameEditorWindowTest* current = nullptr;

SDL_Event motionEvent(ImVec2 position) {
    SDL_Event event = {};
    event.type = SDL_MOUSEMOTION;
    event.motion.x = static_cast<int>(position.x);
    event.motion.y = static_cast<int>(position.y);
    return event;
}

SDL_Event mouseButtonEvent(ImVec2 position, int button, bool down) {
    SDL_Event event = {};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.button = static_cast<std::uint8_t>(button);
    event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.button.clicks = 1;
    event.button.x = static_cast<int>(position.x);
    event.button.y = static_cast<int>(position.y);
    return event;
}

SDL_Event keyEvent(int scancode, bool down, std::uint16_t mod) {
    SDL_Event event = {};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
    event.key.keysym.sym = SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(scancode));
    event.key.keysym.mod = mod;
    return event;
}

// How long a frame may take to reach the window, or a condition to hold, before the test
// gives up: only a hang runs into it.
constexpr std::chrono::seconds kFrameDeadline{120};

} // namespace

// Returns matches in the order ImGui added them, and an empty list without failing the test, which
// lets scrollIntoView poll for an item that has yet to appear.
std::vector<RecordedItem> findItems(const std::string& label, const std::string& window) {
    std::vector<RecordedItem> found;
    for (RecordedItem& item : latestItems()) {
        if (item.label == label && inWindow(item, window)) {
            found.push_back(std::move(item));
        }
    }
    return found;
}

// Takes the first match when several items share the label; a missing item fails the test but does
// not stop it, so callers must still check the result.
std::optional<RecordedItem> findItem(const std::string& label, const std::string& window) {
    std::vector<RecordedItem> found = findItems(label, window);
    if (found.empty()) {
        ADD_FAILURE() << "no item \"" << label << "\"" << (window.empty() ? "" : " in \"" + window + "\"")
                      << " in the latest frame";
        return std::nullopt;
    }
    return found.front();
}

// Unlike the lookup by label, a missing id is reported only through the empty result and is no
// test failure.
std::optional<RecordedItem> findItem(ImGuiID id) {
    for (RecordedItem& item : latestItems()) {
        if (item.id == id) {
            return std::move(item);
        }
    }
    return std::nullopt;
}

// Repeats ImGui's id stack: the window name is hashed first, and each scope is hashed with the
// previous id as its seed. Integers are hashed by their bytes, as PushID(int) does, so the number
// 1 and the text "1" give different ids.
ImGuiID idOf(const std::string& window, std::initializer_list<Scope> path) {
    ImGuiID id = ImHashStr(window.c_str());
    for (const Scope& scope : path) {
        if (const auto* text = std::get_if<std::string>(&scope)) {
            id = ImHashStr(text->data(), text->size(), id);
        } else {
            const int number = std::get<int>(scope);
            id = ImHashData(&number, sizeof(number), id);
        }
    }
    return id;
}

// Rebuilds the name ImGui gives a child window: parent, id text and the id in hexadecimal. The
// hash is seeded with the parent's name alone, so it matches only children begun with no extra
// PushID scope open.
std::string childName(const char* parent, const char* id) {
    char name[256];
    ImFormatString(name, sizeof(name), "%s/%s_%08X", parent, id, ImHashStr(id, 0, ImHashStr(parent)));
    return name;
}

// The area is in window coordinates and is stored with the pixels, so WindowImage::at and bounds
// use window coordinates too rather than offsets into the area.
WindowImage readWindowImage(SDL_Window* window, PixelRect area) {
    return {area, windowPixels(window, area.x, area.y, area.width, area.height)};
}

// Compares the three low bytes separately and ignores the top one. The tolerance is inclusive:
// with 8, channel values 100 and 108 match, 100 and 109 do not.
bool closeTo(std::uint32_t pixel, std::uint32_t expected, int tolerance) {
    for (int shift : {0, 8, 16}) {
        const int a = static_cast<int>((pixel >> shift) & 0xFF);
        const int b = static_cast<int>((expected >> shift) & 0xFF);
        if (std::abs(a - b) > tolerance) {
            return false;
        }
    }
    return true;
}

int WindowImage::count(const std::function<bool(std::uint32_t)>& test) const {
    return static_cast<int>(std::count_if(pixels.begin(), pixels.end(), test));
}

// Compares pixels by position in the two lists. Images of unequal size fail the test and count as
// wholly different, so a caller expecting few differences fails as well.
int WindowImage::differences(const WindowImage& other, int tolerance) const {
    if (other.pixels.size() != pixels.size()) {
        ADD_FAILURE() << "images of different areas";
        return static_cast<int>(pixels.size());
    }
    int different = 0;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        different += closeTo(pixels[i], other.pixels[i], tolerance) ? 0 : 1;
    }
    return different;
}

PixelRect WindowImage::bounds(const std::function<bool(std::uint32_t)>& test) const {
    // The box starts inside out, so the first match sets all four edges, and right stays below
    // left if nothing matches, which yields an empty rectangle. A single match at (5, 7) gives {5,
    // 7, 1, 1}.
    int left = area.x + area.width;
    int top = area.y + area.height;
    int right = area.x - 1;
    int bottom = area.y - 1;
    for (int y = area.y; y < area.y + area.height; ++y) {
        for (int x = area.x; x < area.x + area.width; ++x) {
            if (test(at(x, y))) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (right < left) {
        return {};
    }
    return {left, top, right - left + 1, bottom - top + 1};
}

std::string GameEditorWindowTest::layout() const {
    return "[Window][Game editor]\nPos=0,0\nSize=330,470\nCollapsed=0\n\n"
           "[Window][Presets]\nPos=335,0\nSize=300,250\nCollapsed=0\n\n";
}

void GameEditorWindowTest::SetUp() {
    VulkanTest::SetUp();
    // The process id keeps test processes running at the same time out of each other's folder.
    // startApplication hands this same folder to the application.
    folder = std::filesystem::temp_directory_path() / ("vaelo_game_editor_x11_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "vaelo-imgui.ini") << layout();
    testing::openApplicationWindow("Vaelo game editor", windowWidth, windowHeight, window, core, rdram.data(), vi, mi);
    // A fatal assertion inside the helper only returns from the helper, so it has to be checked
    // for here. GoogleTest still calls TearDown after such a return.
    if (HasFatalFailure()) {
        return;
    }
    writeGeometry(rdram);
    installInspectorFactory();
    current = this;
    // Neither lambda captures anything, so they reach the running test through current, which is
    // why it is set first and checked for null inside.
    setGameEditor([](State& state) {
        drawGameEditor(state, [](State& hosted) {
            if (current == nullptr) {
                return;
            }
            // The frame's marker again, over everything the game and the debugger draw.
            const int index = (current->frameCount - 1) % 2;
            ImGui::GetForegroundDrawList()->AddRectFilled(
                ImVec2(static_cast<float>(marker.x), static_cast<float>(marker.y)),
                ImVec2(static_cast<float>(marker.x + marker.width), static_cast<float>(marker.y + marker.height)),
                markerImGuiColors[index]);
            if (current->hostWindows) {
                current->hostWindows(hosted);
            }
        });
    });
}

// The editor callback is removed before current is cleared, and the window is closed last of what
// SetUp opened. Removing the folder uses an error code, so a failed delete neither throws nor
// fails the test.
void GameEditorWindowTest::TearDown() {
    setGameEditor(nullptr);
    current = nullptr;
    setInspectorFactory(nullptr);
    testing::closeTestWindow(window);
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    VulkanTest::TearDown();
}

std::unique_ptr<Application>
GameEditorWindowTest::startApplication(bool loadConfiguration, const std::function<void(Application&)>& configure) {
    auto app = std::make_unique<Application>(core, ApplicationConfiguration{"vaelo-game-editor", folder, false, true});
    if (loadConfiguration) {
        EXPECT_TRUE(app->loadConfiguration());
    }
    app->userConfig.graphicsAPI = UserConfiguration::GraphicsAPI::Vulkan;
    app->userConfig.developerMode = true;
    // The callback runs after the defaults above and before setup, so a test can override any of
    // them in time for them to take effect.
    if (configure) {
        configure(*app);
    }
    EXPECT_EQ(app->setup(0), Application::SetupResult::Success);
    // The failure is not fatal and the returned pointer is not null, so a test that goes on must
    // not assume the interpreter or state exists.
    if (app->interpreter == nullptr || app->state == nullptr) {
        ADD_FAILURE() << "the application was not set up";
        return app;
    }
    // The graphics task's microcode, which the database here calls F3DEX2.
    const SyntheticUCode ucode = writeSyntheticUCode(rdram, ucodeText, ucodeData, "F3DEX2.fifo 2.08", 1);
    // The synthetic microcode must be in RDRAM and in the database before loadUCodeGBI is asked to
    // load it from those addresses.
    useSyntheticDatabase(app->interpreter->gbiManager, {ucode});
    app->state->rsp->reset();
    app->interpreter->loadUCodeGBI(ucodeText, ucodeData, true);
    frameCount = 0;
    return app;
}

// Accepts a null pointer and clears the caller's, so a second call does nothing. end() runs before
// the application is destroyed.
void GameEditorWindowTest::endApplication(std::unique_ptr<Application>& app) {
    if (app != nullptr) {
        app->end();
        app.reset();
    }
}

void GameEditorWindowTest::drawFrame(Application& app) {
    // The first frame after startApplication gets index 0, red, and leaves frameCount at 1. The
    // editor callback in SetUp subtracts 1 to arrive at the same index, so the increment has to
    // come before the frame is processed.
    const int index = frameCount++ % 2;
    const DisplayListBuilder list = frameList(index, extraCommands);
    const std::vector<std::uint32_t>& words = list.words();
    for (std::size_t i = 0; i < words.size(); i++) {
        rdram.writeWord(listAddress + static_cast<std::uint32_t>(4 * i), words[i]);
    }
    app.processDisplayLists(rdram.data(), listAddress, 0, true);
    writeVIRegisters(picture320x240(framebufferAddress), vi);
    app.updateScreen();
    // Waiting for every frame's own marker keeps the window at most one frame behind the game,
    // so a frame's read-back shows that frame. The marker is told by its dominant channel, which
    // survives ImGui's dimming behind a modal window.
    const int markerX = marker.x + marker.width / 2;
    const int markerY = marker.y + marker.height / 2;
    const auto shows = [&](std::uint32_t shown) {
        const int red = static_cast<int>((shown >> 16) & 0xFF);
        const int blue = static_cast<int>(shown & 0xFF);
        // A lead of 64 accepts a dimmed marker, such as red 150 over blue 60, and rejects greys
        // and the previous frame's opposite colour.
        return index == 0 ? red > blue + 64 : blue > red + 64;
    };
    std::uint32_t shown = 0;
    // Generous: a frame that needs new pipelines waits for the CPU driver to compile their
    // shaders, which takes tens of seconds on a small machine busy with other tests.
    const auto deadline = std::chrono::steady_clock::now() + kFrameDeadline;
    do {
        shown = pixel(markerX, markerY);
        if (shows(shown)) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < deadline);
    ADD_FAILURE() << "frame " << frameCount - 1 << " never reached the window; the marker shows " << std::hex << shown;
}

// The condition is tested before the first frame, so nothing is drawn if it already holds. The
// deadline is looked at only between frames, and a timeout returns false without failing the test
// itself.
bool GameEditorWindowTest::drawUntil(Application& app, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kFrameDeadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        drawFrame(app);
    }
    return true;
}

void GameEditorWindowTest::openEditor(Application& app) {
    key(app, SDL_SCANCODE_F1);
    EXPECT_TRUE(drawUntil(app, [&] {
        // Held only while the condition is read and released before drawUntil draws the next
        // frame. The context check must precede FindWindowByName, which reads the current context.
        std::lock_guard lock(app.presentQueue->inspectorMutex);
        return app.presentQueue->inspector != nullptr && ImGui::GetCurrentContext() != nullptr &&
               ImGui::FindWindowByName(Editor) != nullptr;
    })) << "F1 opened the Game editor";
    // One more frame, so that the record holds a whole frame of the editor.
    drawFrame(app);
}

// SDL runs its event filter and watchers inside SDL_PushEvent, and the second flush empties the
// queue right after, so only they see the event. The first flush drops whatever was waiting. A
// return of 0 means a filter dropped the event, which is accepted; only negative values are
// errors. The copy is needed because SDL takes a non-const pointer.
void GameEditorWindowTest::push(const SDL_Event& event) {
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    SDL_Event copy = event;
    EXPECT_GE(SDL_PushEvent(&copy), 0) << SDL_GetError();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

void GameEditorWindowTest::moveMouse(Application& app, ImVec2 position) {
    push(motionEvent(position));
    drawFrame(app);
}

void GameEditorWindowTest::buttonDown(Application& app, ImVec2 position, int button) {
    push(motionEvent(position));
    push(mouseButtonEvent(position, button, true));
    drawFrame(app);
}

// Sends no motion of its own, so the pointer should already be at the position; moving it between
// buttonDown and this call makes a drag.
void GameEditorWindowTest::buttonUp(Application& app, ImVec2 position, int button) {
    push(mouseButtonEvent(position, button, false));
    drawFrame(app);
}

void GameEditorWindowTest::click(Application& app, ImVec2 position, int button, bool ctrl) {
    if (ctrl) {
        // Control goes down before the pointer moves, so it is already held in the frames that see
        // the press and release.
        push(keyEvent(SDL_SCANCODE_LCTRL, true, KMOD_LCTRL));
    }
    // ImGui looks at the hovered window in the frame before the press.
    moveMouse(app, position);
    buttonDown(app, position, button);
    buttonUp(app, position, button);
    if (ctrl) {
        push(keyEvent(SDL_SCANCODE_LCTRL, false, 0));
        drawFrame(app);
    }
}

void GameEditorWindowTest::clickItem(Application& app, const std::string& label, const std::string& window,
                                     int button) {
    if (const std::optional<RecordedItem> item = scrollIntoView(app, label, window)) {
        click(app, item->center(), button);
    }
}

void GameEditorWindowTest::hoverItem(Application& app, const std::string& label, const std::string& window) {
    if (const std::optional<RecordedItem> item = scrollIntoView(app, label, window)) {
        moveMouse(app, item->center());
    }
}

void GameEditorWindowTest::wheel(Application& app, ImVec2 position, int steps) {
    // ImGui scrolls the window under the pointer, so the pointer is moved there first. Positive
    // steps scroll towards the top.
    push(motionEvent(position));
    SDL_Event event = {};
    event.type = SDL_MOUSEWHEEL;
    event.wheel.y = steps;
    event.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
#if SDL_VERSION_ATLEAST(2, 0, 18)
    event.wheel.preciseY = static_cast<float>(steps);
#endif
    push(event);
    drawFrame(app);
}

std::optional<RecordedItem> GameEditorWindowTest::scrollIntoView(Application& app, const std::string& label,
                                                                 const std::string& window) {
    // An item shown by the last action (a new row, an opened popup) appears a frame later.
    for (int frame = 0; frame < 2 && findItems(label, window).empty(); ++frame) {
        drawFrame(app);
    }
    std::optional<RecordedItem> item = findItem(label, window);
    // Each attempt scrolls one step with the pointer over the middle of the item's clip area: up
    // if the item starts above that area, otherwise down. The second frame lets the scroll reach
    // the recorded rectangles before the item is looked up again. Scrolling is vertical only, so
    // an item hidden sideways uses up the 30 attempts and fails.
    for (int attempt = 0; item && !item->inView() && attempt < 30; ++attempt) {
        const ImVec2 over(item->clip.GetCenter().x, item->clip.GetCenter().y);
        wheel(app, over, item->rect.Min.y < item->clip.Min.y ? 1 : -1);
        drawFrame(app);
        item = findItem(label, window);
    }
    if (item && !item->inView()) {
        ADD_FAILURE() << "\"" << label << "\" cannot be scrolled into view";
        return std::nullopt;
    }
    return item;
}

void GameEditorWindowTest::key(Application& app, int scancode, std::uint16_t mod) {
    push(keyEvent(scancode, true, mod));
    push(keyEvent(scancode, false, mod));
    drawFrame(app);
}

void GameEditorWindowTest::typeText(Application& app, const char* text) {
    SDL_Event event = {};
    event.type = SDL_TEXTINPUT;
    // SDL's text event holds 32 bytes with the terminator, so text beyond 31 bytes is cut off
    // without a failure.
    SDL_strlcpy(event.text.text, text, sizeof(event.text.text));
    push(event);
    drawFrame(app);
}

void GameEditorWindowTest::enterValue(Application& app, const RecordedItem& item, const char* text) {
    // Control-click turns ImGui's sliders and drag fields into text fields. The item is clicked
    // where it was recorded, without scrolling, so it must already be in view and its rectangle up
    // to date.
    click(app, item.center(), 1, true);
    // The field starts with its whole text selected: typing replaces it.
    typeText(app, text);
    // Return commits the text; the frame after it lets the editor draw with the new value before
    // the test looks.
    key(app, SDL_SCANCODE_RETURN);
    drawFrame(app);
}

std::uint32_t GameEditorWindowTest::pixel(int x, int y) const {
    return static_cast<std::uint32_t>(windowPixel(window, x, y));
}

WindowImage GameEditorWindowTest::grab(PixelRect area) const {
    return readWindowImage(window, area);
}

} // namespace Vaelo::testing
