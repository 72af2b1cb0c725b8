// The inspector's renderer back end on the test machine's Vulkan (lavapipe), under the validation
// layer: scripted ImGui frames drawn offscreen and read back against the CPU rasteriser of the same
// draw data.

#include "vaelo/inspector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "imgui_cpu_rasteriser.h"
#include "vaelo/imgui_compat.h"
#include "vaelo/testing/texture_readback.h"
#include "vaelo/testing/vulkan_validation.h"
#include "vaelo/vulkan_interface.h"

namespace {

using namespace Vaelo;
using Vaelo::testing::ImGuiCpuRasteriser;
using Vaelo::testing::RgbaImage;
using Vaelo::testing::VulkanTestDevice;

class InspectorOnVulkan : public Vaelo::testing::VulkanTest {};

constexpr int kWidth = 320;
constexpr int kHeight = 240;
const std::array<float, 4> kBackground = {0.1f, 0.2f, 0.4f, 1.0f};

// One window of text, one window whose child clips its lines, and a window that moves.
void textAndClippedChild(int frame) {
    ImGui::SetNextWindowPos(ImVec2(10.0f + frame * 7.0f, 10.0f), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(180.0f, 90.0f), ImGuiCond_Always);
    ImGui::Begin("Overlay");
    ImGui::Text("Frame %d: text over the game", frame);
    ImGui::TextColored(ImVec4(1.0f, 0.5f, 0.0f, 1.0f), "Coloured text");
    ImGui::End();
    ImGui::SetNextWindowPos(ImVec2(120.0f, 110.0f), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(180.0f, 110.0f), ImGuiCond_Always);
    ImGui::Begin("Clipped");
    ImGui::BeginChild("child", ImVec2(120.0f, 40.0f), true);
    for (int line = 0; line < 8; ++line) {
        ImGui::Text("Clipped child line %d, wider than the child", line);
    }
    ImGui::EndChild();
    ImGui::End();
}

// Over 65,536 vertices in one draw list: the commands past the first 65,536 draw with a vertex
// offset.
void manyVertices(int) {
    ImDrawList* list = ImGui::GetForegroundDrawList();
    for (int i = 0; i < 18000; ++i) {
        const float x = static_cast<float>((i * 7) % kWidth);
        const float y = static_cast<float>((i * 13) % kHeight);
        list->AddRectFilled(ImVec2(x, y), ImVec2(x + 3.0f, y + 2.0f),
                            IM_COL32((i * 37) & 0xFF, (i * 91) & 0xFF, (i * 53) & 0xFF, 128 + (i & 0x7F)));
    }
}

TEST_F(InspectorOnVulkan, ScriptedFramesMatchTheCpuRasteriser) {
    VulkanTestDevice vulkan;
    ASSERT_TRUE(vulkan);
    RenderDevice& device = *vulkan.device;
    auto queue = device.createCommandQueue(RenderCommandListType::DIRECT);

    RenderTextureDesc targetDesc;
    targetDesc.dimension = RenderTextureDimension::TEXTURE_2D;
    targetDesc.width = kWidth;
    targetDesc.height = kHeight;
    targetDesc.depth = 1;
    targetDesc.mipLevels = 1;
    targetDesc.format = RenderFormat::B8G8R8A8_UNORM;
    targetDesc.flags = RenderTextureFlag::RENDER_TARGET;
    auto target = device.createTexture(targetDesc);
    const RenderTexture* attachments[] = {target.get()};
    auto framebuffer = device.createFramebuffer({attachments, 1, nullptr, false});

    Inspector inspector(&device, nullptr, Inspector::kVulkan, nullptr);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(kWidth, kHeight);

    struct Script {
        const char* name;
        void (*build)(int frame);
        int frames;
        bool overVertexLimit;
    };
    const Script scripts[] = {
        {"text and a clipped child", textAndClippedChild, 3, false},
        {"over 65,536 vertices", manyVertices, 1, true},
    };
    for (const Script& script : scripts) {
        for (int frame = 0; frame < script.frames; ++frame) {
            inspector.newFrame();
            script.build(frame);
            inspector.endFrame();
            const ImDrawData& data = *ImGui::GetDrawData();
            if (script.overVertexLimit) {
                ASSERT_GT(data.TotalVtxCount, 65536);
            }

            Vaelo::testing::executeAndWait(device, *queue, [&](RenderCommandList& list) {
                const RenderTextureBarrier toTarget = {target.get(), RenderTextureLayout::COLOR_WRITE};
                list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toTarget, 1);
                list.setFramebuffer(framebuffer.get());
                list.clearColor(0, {kBackground[0], kBackground[1], kBackground[2], kBackground[3]});
                inspector.draw(&list);
            });
            const Vaelo::testing::TexturePixels pixels =
                Vaelo::testing::readTexture(device, *queue, *target, targetDesc);
            ASSERT_EQ(pixels.bytes.size(), std::size_t{kWidth} * kHeight * 4);

            unsigned char* atlas = nullptr;
            int atlasWidth = 0;
            int atlasHeight = 0;
            io.Fonts->GetTexDataAsRGBA32(&atlas, &atlasWidth, &atlasHeight);
            RgbaImage expected(kWidth, kHeight, kBackground);
            ImGuiCpuRasteriser(atlas, atlasWidth, atlasHeight).draw(data, expected);

            // Tolerance: lavapipe snaps vertices to sub-pixel steps and filters with fixed-point
            // weights, so a pixel may differ by a few levels, and a pixel centre within a step of
            // an edge may fall on the other side. At most 0.5% of the pixels may differ by more
            // than 8 levels in any channel, and the mean difference stays under half a level.
            int differing = 0;
            int changed = 0;
            double total = 0.0;
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    const std::uint8_t* bgra = pixels.bytes.data() + (static_cast<std::size_t>(y) * kWidth + x) * 4;
                    const float* want = expected.at(x, y);
                    const int got[4] = {bgra[2], bgra[1], bgra[0], bgra[3]};
                    int worst = 0;
                    for (int c = 0; c < 4; ++c) {
                        const int wanted = static_cast<int>(std::lround(want[c] * 255.0f));
                        const int difference = std::abs(got[c] - wanted);
                        worst = std::max(worst, difference);
                        total += difference;
                    }
                    differing += worst > 8 ? 1 : 0;
                    const float background = kBackground[0];
                    changed += std::abs(want[0] - background) > 0.01f ? 1 : 0;
                }
            }
            const double mean = total / (kWidth * kHeight * 4.0);
            SCOPED_TRACE(std::string(script.name) + ", frame " + std::to_string(frame));
            EXPECT_GT(changed, kWidth * kHeight / 50) << "the script drew too little to compare";
            EXPECT_LE(differing, kWidth * kHeight / 200);
            EXPECT_LT(mean, 0.5);
            std::printf("%s frame %d: %d pixels drawn, %d differ by more than 8, mean difference %.3f\n", script.name,
                        frame, changed, differing, mean);
        }
    }
}

} // namespace
