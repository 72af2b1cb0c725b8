// The fixtures drawn by the CPU rasteriser, compared with checked-in goldens (made with
// UI_TOOLKIT_UPDATE_GOLDENS=1 and looked at by eye). A failure writes the actual image and a
// difference image into golden_failures/ beside the test program's working folder.

#include "layout_fixture.h"
#include "ui_toolkit/testing/cpu_rasteriser.h"
#include "ui_toolkit/testing/golden_image.h"

namespace {

using ui_toolkit_test::LayoutTest;

// The name serves as both the trace label and the stem of the golden's .png file. The markup is
// held as a function pointer, so the text is built when the test runs.
struct GoldenCase {
    const char* name;
    Rml::String (*markup)();
    int width, height;
};

const GoldenCase kGoldens[] = {
    {"settings_page", ui_toolkit_testing::SettingsPageMarkup, 1280, 720},
    {"prompt", ui_toolkit_testing::PromptMarkup, 1280, 720},
    {"text_sample", ui_toolkit_testing::TextSampleMarkup, 800, 600},
};

TEST_F(LayoutTest, FixturesDrawAsTheirGoldens) {
    // Nine is the full set of faces. With fewer, text could fall back to another face and no
    // longer look like the goldens.
    if (fonts_loaded != 9)
        GTEST_SKIP() << "the program's fonts are not in this build";
    for (const GoldenCase& golden : kGoldens) {
        SCOPED_TRACE(golden.name);
        context->SetDimensions({golden.width, golden.height});
        // Makes 1080dp span the image height whatever its size: 720 rows give a ratio of about
        // 0.667, 600 rows about 0.556.
        context->SetDensityIndependentPixelRatio(static_cast<float>(golden.height) / 1080.0f);
        ASSERT_NE(Load(golden.markup()), nullptr);
        // Empties the recording first, so that the rasteriser replays the draws of this render
        // alone.
        render.ClearDraws();
        context->Render();
        ui_toolkit_testing::CpuRasteriser rasteriser(golden.width, golden.height, {40, 44, 52, 255});
        rasteriser.Draw(render);
        ui_toolkit_testing::Image image{golden.width, golden.height, rasteriser.Pixels()};
        ui_toolkit_testing::GoldenResult result = ui_toolkit_testing::CompareWithGolden(
            image, ui_toolkit_testing::GoldenFolder() / (std::string(golden.name) + ".png"),
            ui_toolkit_testing::kGoldenTolerance, std::filesystem::current_path() / "golden_failures");
        // A mismatch does not end the test, so the document is still unloaded and the remaining
        // goldens are compared.
        EXPECT_TRUE(result.matched) << result.message;
        // All cases share one context; a document left in it would be drawn into the next image.
        context->UnloadDocument(document);
        context->Update();
    }
}

// Draws one half-transparent quad twice over opaque blue, the second time cut to the single pixel
// (2, 0).
TEST(CpuRasteriser, BlendsStraightAlphaAndKeepsToTheScissor) {
    ui_toolkit_testing::RecordingRenderInterface render;
    std::vector<Rml::Vertex> quad{{{0, 0}, {255, 0, 0, 128}, {}},
                                  {{4, 0}, {255, 0, 0, 128}, {}},
                                  {{4, 4}, {255, 0, 0, 128}, {}},
                                  {{0, 4}, {255, 0, 0, 128}, {}}};
    // The two triangles share the diagonal from (0, 0) to (4, 4).
    std::vector<int> indices{0, 1, 2, 0, 2, 3};
    render.RenderGeometry(quad.data(), 4, indices.data(), 6, 0, {0, 0});
    render.EnableScissorRegion(true);
    render.SetScissorRegion(2, 0, 1, 1);
    render.RenderGeometry(quad.data(), 4, indices.data(), 6, 0, {0, 0});
    ui_toolkit_testing::CpuRasteriser rasteriser(4, 4, {0, 0, 255, 255});
    rasteriser.Draw(render);
    auto pixel = [&](int x, int y) {
        // Four bytes a pixel, row after row, in a 4 pixel wide image: (2, 0) starts at byte 8.
        const std::uint8_t* p = rasteriser.Pixels().data() + (y * 4 + x) * 4;
        return Rml::Colourb(p[0], p[1], p[2], p[3]);
    };
    // (255, 0, 0, 128) over opaque blue: red 128, blue 127; the scissored pixel gets it twice.
    EXPECT_EQ(pixel(0, 0), Rml::Colourb(128, 0, 127, 255));
    // This pixel and (0, 0) lie on the shared diagonal. Painting them once per triangle would
    // blend twice and give the 192 expected below.
    EXPECT_EQ(pixel(3, 3), Rml::Colourb(128, 0, 127, 255));
    // The second layer blends over the first: red 128 + 128 * 127 / 255 is about 192, blue 127 *
    // 127 / 255 about 63.
    EXPECT_EQ(pixel(2, 0), Rml::Colourb(192, 0, 63, 255));
    // The pixel just left of the scissor keeps a single layer.
    EXPECT_EQ(pixel(1, 0), Rml::Colourb(128, 0, 127, 255));
}

} // namespace
