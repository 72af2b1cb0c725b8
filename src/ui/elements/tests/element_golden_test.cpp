// A context holding every kind, drawn by the CPU rasteriser and compared with a checked-in golden
// (made with UI_TOOLKIT_UPDATE_GOLDENS=1 and looked at by eye): the top half unfocused, the
// bottom half with a button focused. A failure writes the actual image and a difference image
// into golden_failures/ beside the test program's working folder.

#include "element_fixture.h"
#include "plixoui/ui_button.h"
#include "plixoui/ui_label.h"
#include "plixoui/ui_radio.h"
#include "plixoui/ui_scroll_container.h"
#include "plixoui/ui_slider.h"
#include "plixoui/ui_text_input.h"
#include "plixoui/ui_toggle.h"
#include "test_support/build_path.h"
#include "ui_toolkit/testing/cpu_rasteriser.h"
#include "ui_toolkit/testing/golden_image.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace {

using namespace plixoui;

class ElementGoldenTest : public plixoui_test::ElementTest {
protected:
    // The size in pixels of one half; the finished image is twice as high.
    static constexpr int kWidth = 960;
    static constexpr int kHeight = 200;

    Container* row(Container* page) {
        auto* r = make<Container>(page, FlexDirection::Row, JustifyContent::FlexStart, 0u);
        r->set_gap(24, Unit::Dp);
        r->set_align_items(AlignItems::Center);
        r->set_margin_bottom(24, Unit::Dp);
        return r;
    }

    // The shown context drawn into the rows of `image` starting at `top`.
    void draw_into(std::vector<std::uint8_t>& image, int top) {
        // The frame applies queued texts and lays everything out before the draw. Clearing comes
        // after it, so the recording holds this one render and the second half is not drawn on top
        // of the first.
        frame();
        render.ClearDraws();
        toolkit()->Render();
        ui_toolkit_testing::CpuRasteriser rasteriser(kWidth, kHeight, {40, 44, 52, 255});
        rasteriser.Draw(render);
        // Offsets are in bytes, four to a pixel: the lower half starts at 200 * 960 * 4 = 768000.
        // The image must already have its full size, as nothing here grows it.
        std::copy(rasteriser.Pixels().begin(), rasteriser.Pixels().end(),
                  image.begin() + static_cast<std::ptrdiff_t>(top) * kWidth * 4);
    }
};

TEST_F(ElementGoldenTest, EveryKindDrawsAsItsGolden) {
    // Without the faces the text takes other room and draws differently, so a comparison would say
    // nothing about the kinds.
    if (fonts_loaded != 9) {
        GTEST_SKIP() << "the program's fonts are not in this build";
    }
    toolkit()->SetDimensions({kWidth, kHeight});
    // Half a pixel to the dp makes the view 1920 by 400 dp, and a toggle of 162 by 72 dp covers 81
    // by 36 pixels.
    toolkit()->SetDensityIndependentPixelRatio(0.5f);
    // A small checked texture for the image.
    std::vector<std::uint8_t> pixels;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            // Squares of four pixels: x 0 to 3 in the first row is light, x 4 gives (1 + 0) % 2 =
            // 1 and is dark.
            const bool light = ((x / 4) + (y / 4)) % 2 == 0;
            pixels.insert(pixels.end(), {std::uint8_t(light ? 242 : 185), std::uint8_t(light ? 242 : 125),
                                         std::uint8_t(light ? 242 : 242), 255});
        }
    }
    // Registered under the name that the Image below uses as its source, before the first render
    // needs it.
    render.AddImage("mod_thumbnail", {16, 16}, pixels);

    auto* page = make<Container>(nullptr, FlexDirection::Column, JustifyContent::FlexStart, 0u);
    page->set_padding(32, Unit::Dp);
    page->set_width(100, Unit::Percent);
    page->set_color(Color{242, 242, 242, 255});

    Container* buttons = row(page);
    auto* install = make<Button>(buttons, "Install Mods", ButtonStyle::Primary);
    make<Button>(buttons, "Back", ButtonStyle::Secondary);
    make<Button>(buttons, "Plain", ButtonStyle::Success);
    auto* on = make<Toggle>(buttons);
    // Setting the state from code puts the knob at its end at once, so no half-finished slide gets
    // into the picture.
    on->set_checked(true);
    make<Toggle>(buttons);

    Container* labels = row(page);
    for (std::uint32_t style = 0; style < 4; ++style) {
        make<Label>(labels, "Label " + std::to_string(style), static_cast<LabelStyle>(style));
    }
    make<Span>(labels, "and a span");

    Container* inputs = row(page);
    auto* radio = make<Radio>(inputs);
    for (const char* option : {"Low", "Mid", "High"}) {
        radio->add_option(option);
    }
    radio->set_index(1);
    auto* slider = make<Slider>(inputs, SliderType::Percent);
    slider->set_width(400, Unit::Dp);
    slider->set_value(25);

    Container* fields = row(page);
    auto* plain = make<TextInput>(fields, true);
    plain->set_text("some text");
    plain->set_width(300, Unit::Dp);
    auto* password = make<TextInput>(fields, false);
    password->set_text("secret");
    password->set_width(300, Unit::Dp);
    auto* image = make<Image>(fields, "mod_thumbnail");
    image->set_width(64, Unit::Dp);
    image->set_height(64, Unit::Dp);
    Element* frame_box = make<Element>(fields, 0u, "div", false);
    frame_box->set_width(300, Unit::Dp);
    frame_box->set_height(120, Unit::Dp);
    frame_box->set_display(Display::Flex);
    frame_box->set_border_width(1, Unit::Dp);
    frame_box->set_border_color(Color{242, 242, 242, 128});
    auto* scroll = make<ScrollContainer>(frame_box, ScrollDirection::Vertical);
    // Even at 18 dp a line eight entries need 144 dp, more than the 120 dp box, so the picture
    // also shows content being cut off.
    for (int i = 0; i < 8; ++i) {
        make<Label>(scroll, "Entry " + std::to_string(i), LabelStyle::Normal);
    }

    // Sized for both halves up front: 960 * 200 * 2 * 4 = 1536000 bytes.
    std::vector<std::uint8_t> pixels_out(static_cast<std::size_t>(kWidth) * kHeight * 2 * 4);
    draw_into(pixels_out, 0);
    // Focus goes in after the first half is drawn, since nothing takes it away again. A focused
    // radio option or slider handle would pulse with the clock and could differ from run to run;
    // the fixture here sets no clock.
    install->focus();
    draw_into(pixels_out, kHeight);

    ui_toolkit_testing::Image image_out{kWidth, kHeight * 2, pixels_out};
    const ui_toolkit_testing::GoldenResult result = ui_toolkit_testing::CompareWithGolden(
        image_out, test_support::build_path(PLIXOUI_ELEMENT_GOLDENS) / "every_kind.png",
        ui_toolkit_testing::kGoldenTolerance, std::filesystem::current_path() / "golden_failures");
    EXPECT_TRUE(result.matched) << result.message;
}

} // namespace
