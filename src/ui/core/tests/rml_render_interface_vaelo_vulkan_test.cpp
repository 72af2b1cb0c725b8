// The render interface on the test machine's Vulkan (lavapipe), read back: what it draws must be
// what the toolkit's CPU rasteriser draws from the same calls.

#include "plixoui/rml_render_interface_vaelo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "rml_replay.h"
#include "ui_test_fixture.h"
#include "ui_toolkit/element_document.h"
#include "ui_toolkit/testing/cpu_rasteriser.h"
#include "ui_toolkit/testing/fixtures.h"
#include "ui_toolkit/testing/golden_image.h"
#include "ui_toolkit/testing/recording_render_interface.h"
#include "vaelo/testing/texture_readback.h"
#include "vaelo/testing/vulkan_validation.h"

namespace {

using namespace Vaelo;
using namespace Vaelo::testing;
using plixoui::RmlRenderInterface_Vaelo_impl;

// A B8G8R8A8 target standing for the swap-chain image, cleared to a known colour as the game
// image would be, with the UI drawn over it the way the present step draws it.
struct GpuTarget {
    // The queue belongs to the target and serves both the drawing and the reading back. The
    // framebuffer has this one colour attachment and no depth.
    GpuTarget(VulkanTestDevice& gpu, std::uint32_t width_, std::uint32_t height_) : width(width_), height(height_) {
        queue = gpu.device->createCommandQueue(RenderCommandListType::DIRECT);
        desc = plixoui_test::ui_target_desc(width, height);
        texture = gpu.device->createTexture(desc);
        const RenderTexture* attachment = texture.get();
        framebuffer = gpu.device->createFramebuffer({&attachment, 1, nullptr});
    }

    // Draws one UI frame over `clear` (RGBA8) and returns the target as RGBA8 rows.
    std::vector<std::uint8_t> frame(VulkanTestDevice& gpu, RmlRenderInterface_Vaelo_impl& ui, Rml::Colourb clear,
                                    const std::function<void()>& draw) {
        // The callback records the whole frame, and the call returns once the device has run it,
        // so the texture can be read straight afterwards. Inside, the order is fixed: the texture
        // becomes a colour target, is bound and cleared, and only then does the UI frame begin,
        // with the framebuffer already bound as in the present step.
        executeAndWait(*gpu.device, *queue, [&](RenderCommandList& list) {
            const RenderTextureBarrier barrier = {texture.get(), RenderTextureLayout::COLOR_WRITE};
            list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
            list.setFramebuffer(framebuffer.get());
            list.clearColor(0, {clear.red / 255.0f, clear.green / 255.0f, clear.blue / 255.0f, clear.alpha / 255.0f});
            ui.begin_frame(&list, width, height);
            draw();
            ui.end_frame(&list, framebuffer.get());
        });
        const TexturePixels read = readTexture(*gpu.device, *queue, *texture, desc);
        std::vector<std::uint8_t> rgba(read.bytes.size());
        // The target stores blue first, so the first and third bytes change places: stored 255, 0,
        // 0, 255 is blue and comes back as 0, 0, 255, 255.
        for (std::size_t i = 0; i + 3 < read.bytes.size(); i += 4) {
            rgba[i + 0] = read.bytes[i + 2];
            rgba[i + 1] = read.bytes[i + 1];
            rgba[i + 2] = read.bytes[i + 0];
            rgba[i + 3] = read.bytes[i + 3];
        }
        return rgba;
    }

    std::uint32_t width;
    std::uint32_t height;
    RenderTextureDesc desc;
    std::unique_ptr<RenderCommandQueue> queue;
    std::unique_ptr<RenderTexture> texture;
    std::unique_ptr<RenderFramebuffer> framebuffer;
};

// Rows follow each other without padding, and the caller keeps x and y inside the image. In a 12
// pixel wide image, pixel (5, 2) starts at byte (2 * 12 + 5) * 4 = 116.
Rml::Colourb pixel_at(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = rgba.data() + (std::size_t{y} * width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Each channel is checked by itself, so a failure tells which one is off.
void expect_near(Rml::Colourb actual, Rml::Colourb expected, int tolerance) {
    EXPECT_NEAR(actual.red, expected.red, tolerance);
    EXPECT_NEAR(actual.green, expected.green, tolerance);
    EXPECT_NEAR(actual.blue, expected.blue, tolerance);
    EXPECT_NEAR(actual.alpha, expected.alpha, tolerance);
}

// Two triangles over x0..x1, y0..y1 with texture coordinates 0..1.
void draw_quad(RmlRenderInterface_Vaelo_impl& ui, float x0, float y0, float x1, float y1, Rml::Colourb colour,
               Rml::TextureHandle texture) {
    // Corners run from the top left through top right and bottom right to bottom left; the two
    // triangles share the diagonal from corner 0 to corner 2.
    Rml::Vertex quad[4] = {
        {{x0, y0}, colour, {0, 0}}, {{x1, y0}, colour, {1, 0}}, {{x1, y1}, colour, {1, 1}}, {{x0, y1}, colour, {0, 1}}};
    int indices[6] = {0, 1, 2, 0, 2, 3};
    ui.RenderGeometry(quad, 4, indices, 6, texture, {0, 0});
}

class RmlRenderInterfaceVulkan : public VulkanTest {};

TEST_F(RmlRenderInterfaceVulkan, HalfAlphaRedOverBlueBlendsExactly) {
    VulkanTestDevice gpu;
    ASSERT_TRUE(gpu);
    {
        RmlRenderInterface_Vaelo_impl ui(gpu.renderInterface.get(), gpu.device.get());
        // Pins the path under test: with one sample the quad is blended straight into the target.
        ASSERT_EQ(ui.sample_count(), 1u);
        GpuTarget target(gpu, 4, 4);
        const auto pixels = target.frame(gpu, ui, {0, 0, 255, 255}, [&] {
            // Alpha 128 gives the red a weight of 128/255 and leaves 127/255 to the blue below, so
            // red becomes 128 and blue 127. Alpha adds up to 128 + 127 = 255. Handle 0 draws with
            // the white texture, which leaves the vertex colour as it is.
            draw_quad(ui, 0, 0, 4, 4, {255, 0, 0, 128}, 0);
        });
        for (std::uint32_t y = 0; y < 4; ++y) {
            for (std::uint32_t x = 0; x < 4; ++x)
                expect_near(pixel_at(pixels, 4, x, y), {128, 0, 127, 255}, 1);
        }
    }
}

TEST_F(RmlRenderInterfaceVulkan, QueuedImagesAppearWhereTheyAreDrawn) {
    VulkanTestDevice gpu;
    ASSERT_TRUE(gpu);
    // A 2 x 2 PNG of one colour, encoded as a mod would hand it over.
    const ui_toolkit_testing::Image png_image{
        2, 2, std::vector<std::uint8_t>{200, 40, 160, 255, 200, 40, 160, 255, 200, 40, 160, 255, 200, 40, 160, 255}};
    const std::filesystem::path png_path = VulkanValidation::get().folder() / "queued_image.png";
    ASSERT_TRUE(ui_toolkit_testing::WritePng(png_path, png_image));
    std::ifstream png_file(png_path, std::ios::binary);
    // The interface is given the encoded bytes and has to decode them; the width of 2 checked
    // below can only come from the PNG itself.
    std::vector<std::uint8_t> png_bytes{std::istreambuf_iterator<char>(png_file), {}};
    {
        // The inner block destroys the interface and the target before the validation messages are
        // checked, so mistakes made while destroying them count too.
        RmlRenderInterface_Vaelo_impl ui(gpu.renderInterface.get(), gpu.device.get());
        plixoui::queue_image_from_bytes("encoded", png_bytes);
        plixoui::queue_image_rgba32("raw", std::vector<std::uint8_t>(3 * 2 * 4, 0), 3, 2);
        Rml::TextureHandle encoded = 0;
        Rml::TextureHandle raw = 0;
        Rml::Vector2i size;
        ASSERT_TRUE(ui.LoadTexture(encoded, size, "encoded"));
        EXPECT_EQ(size.x, 2);
        ASSERT_TRUE(ui.LoadTexture(raw, size, "raw"));
        EXPECT_EQ(size.x, 3);
        // Raw pixels: opaque green made by a generated texture of the same bytes path.
        std::vector<std::uint8_t> green(4 * 4 * 4);
        // The other channels stay 0, which makes each pixel opaque green.
        for (std::size_t i = 0; i < green.size(); i += 4)
            green[i + 1] = green[i + 3] = 255;
        Rml::TextureHandle generated = 0;
        ASSERT_TRUE(ui.GenerateTexture(generated, green.data(), {4, 4}));

        // Three quads of 4 x 4 side by side, one for each way an image gets in. White vertices
        // leave the texture's colours unchanged, and the pixels checked, at x = 1, 5 and 10, fall
        // into one quad each.
        GpuTarget target(gpu, 12, 4);
        const auto pixels = target.frame(gpu, ui, {0, 0, 255, 255}, [&] {
            draw_quad(ui, 0, 0, 4, 4, {255, 255, 255, 255}, encoded);
            draw_quad(ui, 4, 0, 8, 4, {255, 255, 255, 255}, raw);
            draw_quad(ui, 8, 0, 12, 4, {255, 255, 255, 255}, generated);
        });
        expect_near(pixel_at(pixels, 12, 1, 1), {200, 40, 160, 255}, 1);
        // The raw image is transparent black: the clear colour shows through.
        expect_near(pixel_at(pixels, 12, 5, 2), {0, 0, 255, 255}, 1);
        expect_near(pixel_at(pixels, 12, 10, 3), {0, 255, 0, 255}, 1);
    }
    expectNoValidationMessages();
}

// The toolkit's fixtures, recorded once, replayed through the interface and through the CPU
// rasteriser: the two images and the golden agree within the goldens' tolerance.
class RmlRenderInterfaceVulkanFixtures : public plixoui_test::UiTest {};

TEST_F(RmlRenderInterfaceVulkanFixtures, FixturesDrawAsTheCpuRasteriserDoes) {
    ui_toolkit_testing::RecordingRenderInterface recording;
    // Installed before the fonts and documents are loaded, so the recording receives the textures
    // they create as well as the draws.
    Rml::SetRenderInterface(recording.GetAdaptedInterface());
    if (ui_toolkit_testing::LoadProgramFonts() != 9)
        GTEST_SKIP() << "the program's fonts are not in this build";
    VulkanValidation::get();
    VulkanTestDevice gpu;
    ASSERT_TRUE(gpu);
    // The markup is a function, called when the fixture's turn comes.
    struct Fixture {
        const char* name;
        Rml::String (*markup)();
        int width, height;
    };
    const Fixture fixtures[] = {
        {"settings_page", ui_toolkit_testing::SettingsPageMarkup, 1280, 720},
        {"prompt", ui_toolkit_testing::PromptMarkup, 1280, 720},
        {"text_sample", ui_toolkit_testing::TextSampleMarkup, 800, 600},
    };
    Rml::Context* context = plixoui::ui_state->toolkit_context;
    const Rml::Colourb clear{40, 44, 52, 255};
    {
        RmlRenderInterface_Vaelo_impl ui(gpu.renderInterface.get(), gpu.device.get());
        // Lives as long as the interface and across all fixtures: it maps the recording's texture
        // handles to those the interface issued.
        plixoui_test::HandleMap handles;
        for (const Fixture& fixture : fixtures) {
            SCOPED_TRACE(fixture.name);
            context->SetDimensions({fixture.width, fixture.height});
            // The ratio follows the height, with 1080 as 1: 720 rows give about 0.67 and 600 rows
            // about 0.56.
            context->SetDensityIndependentPixelRatio(static_cast<float>(fixture.height) / 1080.0f);
            Rml::ElementDocument* document = context->LoadDocumentFromMemory(fixture.markup());
            ASSERT_NE(document, nullptr);
            document->Show();
            context->Update();
            // Cleared after Update() and right before Render(), so the recording holds the draws
            // of this one fixture.
            recording.ClearDraws();
            context->Render();

            // Done before the frame, as the replay needs an issued handle for each recorded
            // texture it draws with.
            ASSERT_TRUE(plixoui_test::upload_recorded_textures(ui, recording, handles));
            GpuTarget target(gpu, fixture.width, fixture.height);
            const auto pixels = target.frame(gpu, ui, clear, [&] {
                // The replay works on a copy, so the rasteriser below reads the recording exactly
                // as the toolkit left it.
                std::vector<ui_toolkit_testing::RecordedDraw> draws = recording.draws;
                plixoui_test::replay_draws(ui, draws, handles);
            });
            ui_toolkit_testing::CpuRasteriser rasteriser(fixture.width, fixture.height, clear);
            rasteriser.Draw(recording);
            const ui_toolkit_testing::Image image{fixture.width, fixture.height, pixels};
            // The GPU snaps vertices to a sub-pixel grid where the rasteriser is exact, so a pixel
            // centre lying on an edge at a fractional coordinate may fall either way: a few such
            // pixels (one in 2000) may differ, every other pixel is within the tolerance.
            const int edge_ties = fixture.width * fixture.height / 2000;
            const auto failures = std::filesystem::temp_directory_path() / "plixoui_golden_failures";
            // The stored image is compared as well as the rasteriser: if both drawings changed in
            // the same way, only the golden would show it. The allowance is 460 pixels at 1280 x
            // 720 and 240 at 800 x 600.
            const auto vs_golden = ui_toolkit_testing::CompareWithGolden(
                image, ui_toolkit_testing::GoldenFolder() / (std::string(fixture.name) + ".png"),
                ui_toolkit_testing::kGoldenTolerance, failures);
            EXPECT_LE(vs_golden.differing_pixels, edge_ties) << vs_golden.message;
            int differing = 0;
            for (std::size_t i = 0; i < pixels.size(); i += 4) {
                // One flag for all four channels, so a pixel counts once however many of its
                // channels are off.
                bool beyond = false;
                for (std::size_t c = 0; c < 4; ++c) {
                    beyond |= std::abs(int{pixels[i + c]} - int{rasteriser.Pixels()[i + c]}) >
                              ui_toolkit_testing::kGoldenTolerance;
                }
                differing += beyond ? 1 : 0;
            }
            EXPECT_LE(differing, edge_ties);
            // Unloading only marks the document; the toolkit lets go of it in the following
            // Update(), before the next fixture is loaded into the same context.
            context->UnloadDocument(document);
            context->Update();
        }
    }
    // The recording is a local of this test and ends with it, while the toolkit goes on to the
    // fixture's teardown, so its pointer is cleared here.
    Rml::SetRenderInterface(nullptr);
    // Taken after the block above has destroyed the interface and the targets, so messages about
    // their destruction are included.
    const std::string messages = VulkanValidation::get().takeMessages();
    EXPECT_TRUE(messages.empty()) << messages;
}

} // namespace
