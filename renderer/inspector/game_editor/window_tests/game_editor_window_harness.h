#pragma once

// The Game editor in the renderer application on a real window, for window tests run under
// Xvfb (xvfb-run -a) on lavapipe.
//
// How to write a test with it:
//   class MyTest : public Vaelo::testing::GameEditorWindowTest {
//       // Optional: where the windows go (ImGui's ini format) and what the test draws in
//       // every Game editor frame besides the editor itself (its own ImGui windows).
//       std::string layout() const override { return "[Window][Game editor]\nPos=0,0\n..."; }
//   };
//   TEST_F(MyTest, Something) {
//       hostWindows = [](State& state) { ImGui::Begin("Presets"); ...; ImGui::End(); };
//       auto app = startApplication();            // set up on the SDL window, developer mode
//       drawFrame(*app);                          // one game frame, waits until it is shown
//       openEditor(*app);                         // F1 through SDL; the editor is drawn
//       clickItem(*app, "Debugger");              // SDL mouse events at the item's rectangle
//       const WindowImage before = grab(quadsArea);
//       ...                                       // edits; then drawFrame and grab again
//       endApplication(app);
//       expectNoValidationMessages();
//   }
//
// The game frame: every `drawFrame` runs one F3DEX2 display list through the application (its
// full sync builds the Game editor) and one screen update. The list clears the 320 x 240
// framebuffer to `backgroundPixel`, fills a small marker in the bottom right corner with a colour
// that alternates from frame to frame (so that `drawFrame` can wait until its own frame is on
// the screen; while the Inspector exists the same marker is drawn over it into ImGui's
// foreground, where no debugger tint reaches it), and draws two quads under a perspective
// projection, each quad one draw call: a green one, then a blue one (`greenQuad`, `blueQuad`, in
// window pixels). The workload's calls are, in order: the clear, the marker, the green quad, the
// blue quad. Tests may add commands before the full sync with `extraCommands`.
//
// Widgets are found through a record of item rectangles: the test program's link routes
// ImGui's ItemAdd and ImGuiWindow::GetID through recorders (linker --wrap), so every widget
// ImGui's widget code adds is recorded with its id, label, window and rectangle for the frame.
// `findItem` looks one up in the latest frame. Presses are SDL events pushed through SDL's
// queue, which the application's event filter hands to the Inspector, as the window-input
// thread would.
//
// Where a label is not unique, `idOf` gives the id ImGui makes of a path of id scopes, and
// `findItem(id)` finds that item.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <imgui_internal.h>

#include "vaelo/application.h"
#include "vaelo/testing/display_list_builder.h"
#include "vaelo/testing/headless_imgui.h"
#include "vaelo/testing/rdram_image.h"
#include "vaelo/testing/vulkan_validation.h"

union SDL_Event;
struct SDL_Window;

namespace Vaelo::testing {

// One widget as ImGui's widget code added it in a frame.
struct RecordedItem {
    ImGuiID id = 0;
    // The text the id was made from (with any "##" part), empty when it is not known.
    std::string label;
    // The window the item lies in, and that window's root.
    std::string window;
    std::string rootWindow;
    // In window pixels; `clip` is the part of its window that shows items.
    ImRect rect;
    ImRect clip;
    int frame = -1;
    // False when ImGui clipped it.
    bool visible = false;

    ImVec2 center() const { return rect.GetCenter(); }
    // Visible and wholly inside its window's item area.
    // ImGui lets some items (a Selectable's row) reach half an item spacing past the clip
    // rectangle, so a few pixels of slack.
    bool inView() const {
        return visible && clip.Contains(center()) && rect.Min.y + 4.0f >= clip.Min.y && rect.Max.y - 4.0f <= clip.Max.y;
    }
};

// The items of the latest frame whose label is `label` (and whose window or root window is
// `window`, when not empty), in the order they were added.
std::vector<RecordedItem> findItems(const std::string& label, const std::string& window = "");
// The one such item; fails the test (and returns nothing) when there is none.
std::optional<RecordedItem> findItem(const std::string& label, const std::string& window = "");
// The latest frame's item of this id.
std::optional<RecordedItem> findItem(ImGuiID id);

// One id scope: a label or PushID(str), or the PushID(int) of ImGui's combo items.
using Scope = std::variant<std::string, int>;
// The id ImGui gives the item reached through `path` inside the window `window`.
ImGuiID idOf(const std::string& window, std::initializer_list<Scope> path);
// The name ImGui gives the child region `id` of the window `parent`.
std::string childName(const char* parent, const char* id);

// A rectangle of the window, in window pixels.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Pixels read back from the X server, 0xRRGGBB, row by row.
struct WindowImage {
    PixelRect area;
    std::vector<std::uint32_t> pixels;

    std::uint32_t at(int x, int y) const { return pixels[(y - area.y) * area.width + (x - area.x)]; }
    // The number of pixels for which `test` holds.
    int count(const std::function<bool(std::uint32_t)>& test) const;
    // The number of pixels that differ from `other`'s (same area) by more than `tolerance` in
    // some channel.
    int differences(const WindowImage& other, int tolerance = 8) const;
    // The bounding box of the pixels for which `test` holds; empty when none does.
    PixelRect bounds(const std::function<bool(std::uint32_t)>& test) const;
};

// The window's pixels in `area`, read back from the X server.
WindowImage readWindowImage(SDL_Window* window, PixelRect area);

// Whether each channel of `pixel` is within `tolerance` of `expected`'s.
bool closeTo(std::uint32_t pixel, std::uint32_t expected, int tolerance = 8);

class GameEditorWindowTest : public VulkanTest {
protected:
    static constexpr int windowWidth = 640;
    static constexpr int windowHeight = 480;
    static constexpr const char* Editor = "Game editor";

    // The game image fills the window (4:3), two window pixels per console pixel.
    static constexpr std::uint32_t backgroundPixel = 0x424242;
    static constexpr std::uint32_t greenPixel = 0x00FF00;
    static constexpr std::uint32_t bluePixel = 0x0000FF;
    static constexpr PixelRect greenQuad = {360, 270, 80, 150};
    static constexpr PixelRect blueQuad = {480, 270, 80, 150};
    // Both quads and the background around them.
    static constexpr PixelRect quadsArea = {340, 250, 240, 190};
    // The frame marker.
    static constexpr PixelRect marker = {600, 448, 40, 32};
    // A point of the game image that shows the background and lies outside the default
    // layout's windows.
    inline static const ImVec2 gamePoint = {600.0f, 300.0f};

    void SetUp() override;
    void TearDown() override;

    // The layout file written as "vaelo-imgui.ini" before the application starts. By default
    // the editor at the left (330 x 470) and a window "Presets" beside it (300 x 250).
    virtual std::string layout() const;

    // An application on the test's window in developer mode on Vulkan, set up, with the F3DEX2
    // microcode ready. `configure` runs before set-up (after the configuration file was loaded,
    // when `loadConfiguration`).
    std::unique_ptr<Application> startApplication(bool loadConfiguration = false,
                                                  const std::function<void(Application&)>& configure = {});
    void endApplication(std::unique_ptr<Application>& app);

    // One game frame (display list, full sync, screen update); returns once the window shows
    // it, or fails the test after ten seconds.
    void drawFrame(Application& app);
    // Draws frames until `done` holds, for at most ten seconds of frames.
    bool drawUntil(Application& app, const std::function<bool()>& done);
    // F1 through SDL, then frames until the editor's window has been built.
    void openEditor(Application& app);

    // SDL events, pushed through SDL's queue and the application's event filter. Each helper
    // draws the frames ImGui needs to see the input (a button press is seen in one frame and
    // its release in the next).
    void push(const SDL_Event& event);
    void moveMouse(Application& app, ImVec2 position);
    // Left, middle or right button (SDL numbering: 1, 2, 3) pressed and released at `position`.
    void click(Application& app, ImVec2 position, int button = 1, bool ctrl = false);
    void buttonDown(Application& app, ImVec2 position, int button);
    void buttonUp(Application& app, ImVec2 position, int button);
    // A click at the centre of the item, found in the latest frame (scrolled into view first).
    void clickItem(Application& app, const std::string& label, const std::string& window = "", int button = 1);
    void hoverItem(Application& app, const std::string& label, const std::string& window = "");
    // The mouse wheel turned by `steps` notches (positive: away from the user, scrolling up).
    void wheel(Application& app, ImVec2 position, int steps);
    // Scrolls the item's window with the wheel until the item is wholly in view; returns the
    // item as it then lies, or fails the test. An item not drawn yet is given two more frames.
    std::optional<RecordedItem> scrollIntoView(Application& app, const std::string& label,
                                               const std::string& window = "");
    // A key pressed and released (with the modifier state `mod`, SDL's KMOD bits).
    void key(Application& app, int scancode, std::uint16_t mod = 0);
    // Text as the SDL text-input events of a keyboard.
    void typeText(Application& app, const char* text);
    // Ctrl+click on a slider or drag field turns it into a text field: the text replaces the
    // value and Enter applies it.
    void enterValue(Application& app, const RecordedItem& item, const char* text);

    // The window's pixels in `area`, and one pixel.
    WindowImage grab(PixelRect area) const;
    std::uint32_t pixel(int x, int y) const;

    // Drawn inside every Game editor frame, after the editor (the test's own windows).
    std::function<void(State&)> hostWindows;
    // Appended to every frame's list before its full sync.
    std::function<void(DisplayListBuilder&)> extraCommands;

    std::filesystem::path folder;
    SDL_Window* window = nullptr;
    RDRAMImage rdram;
    std::uint32_t mi = 0;
    std::uint32_t vi[14] = {};
    ApplicationCore core;
    int frameCount = 0;
    FakeChooser chooser;
};

} // namespace Vaelo::testing
