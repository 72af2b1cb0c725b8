// The inspector's input from a native window's messages (Windows): what each message sets in
// ImGui's input, and that the window always sees the message.

#ifdef _WIN32

#include <gtest/gtest.h>

#include <SDL_scancode.h>
#include <imgui.h>

#include <cstdint>

#include "vaelo/inspector.h"
#include "vaelo/testing/mock_render_device.h"

namespace {

using Vaelo::Inspector;

// Message numbers and key codes of the Windows API.
constexpr std::uint32_t WmKeyDown = 0x0100;
constexpr std::uint32_t WmKeyUp = 0x0101;
constexpr std::uint32_t WmChar = 0x0102;
constexpr std::uint32_t WmKillFocus = 0x0008;
constexpr std::uint32_t WmMouseMove = 0x0200;
constexpr std::uint32_t WmLButtonDown = 0x0201;
constexpr std::uint32_t WmRButtonDown = 0x0204;
constexpr std::uint32_t WmMouseWheel = 0x020A;
constexpr std::uintptr_t VkShift = 0x10;
constexpr std::uintptr_t VkTab = 0x09;
constexpr std::uintptr_t VkF1 = 0x70;

std::intptr_t point(int x, int y) {
    return static_cast<std::intptr_t>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(y)) << 16) |
                                      static_cast<std::uint16_t>(x));
}

TEST(InspectorWindowMessages, MouseKeysAndCharactersReachImGuiAndTheWindowSeesThemAll) {
    Vaelo::testing::MockRenderDevice device;
    Inspector inspector(&device, nullptr, Inspector::kVulkan, nullptr);
    ImGuiIO& io = ImGui::GetIO();
    struct Message {
        std::uint32_t message;
        std::uintptr_t wParam;
        std::intptr_t lParam;
    };
    for (const Message& m : {
             Message{WmMouseMove, 0, point(-5, 40)},
             Message{WmLButtonDown, 0, point(-5, 40)},
             Message{WmRButtonDown, 0, point(-5, 40)},
             Message{WmMouseWheel, static_cast<std::uintptr_t>(static_cast<std::uint32_t>(-240) << 16), 0},
             Message{WmKeyDown, VkShift, 0},
             Message{WmKeyDown, VkTab, 0},
             Message{WmKeyDown, VkF1, 0},
             Message{WmKeyUp, VkF1, 0},
             Message{WmChar, 'x', 0},
         }) {
        EXPECT_FALSE(inspector.processWindowMessage(m.message, m.wParam, m.lParam)) << m.message;
    }
    EXPECT_EQ(io.MousePos.x, -5.0f);
    EXPECT_EQ(io.MousePos.y, 40.0f);
    EXPECT_TRUE(io.MouseDown[0]);
    EXPECT_TRUE(io.MouseDown[1]);
    EXPECT_EQ(io.MouseWheel, -2.0f);
    EXPECT_TRUE(io.KeyShift);
    EXPECT_TRUE(io.KeysDown[io.KeyMap[ImGuiKey_Tab]]);
    // Pressed and let go within one frame: held for the frame, so ImGui sees the press.
    EXPECT_TRUE(io.KeysDown[SDL_SCANCODE_F1]);
    ASSERT_EQ(io.InputQueueCharacters.Size, 1);
    EXPECT_EQ(io.InputQueueCharacters[0], 'x');

    // Losing the focus lets go of everything held.
    EXPECT_FALSE(inspector.processWindowMessage(WmKillFocus, 0, 0));
    EXPECT_FALSE(io.MouseDown[0]);
    EXPECT_FALSE(io.KeysDown[io.KeyMap[ImGuiKey_Tab]]);
    EXPECT_FALSE(io.KeyShift);
}

} // namespace

#endif
