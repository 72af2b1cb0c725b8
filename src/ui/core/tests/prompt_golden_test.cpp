// The quit question drawn by the CPU rasteriser and compared with a checked-in golden (made with
// UI_TOOLKIT_UPDATE_GOLDENS=1 and looked at by eye): the panel over the veil, the red "Quit"
// outline and the focused grey "Cancel" button.

#include "../src/ui_internal.h"
#include "plixoui/prompt.h"
#include "test_support/build_path.h"
#include "ui_test_fixture.h"
#include "ui_toolkit/testing/cpu_rasteriser.h"
#include "ui_toolkit/testing/fixtures.h"
#include "ui_toolkit/testing/golden_image.h"
#include "ui_toolkit/testing/recording_render_interface.h"

#include <fstream>
#include <iterator>

namespace {

class PromptGolden : public plixoui_test::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        Rml::SetRenderInterface(render.GetAdaptedInterface());
        fonts_loaded = ui_toolkit_testing::LoadProgramFonts();
        plixoui::init_prompt();
    }
    void TearDown() override {
        UiTest::TearDown();
        plixoui::detail::forget_prompt();
        Rml::SetRenderInterface(nullptr);
    }

    ui_toolkit_testing::RecordingRenderInterface render;
    int fonts_loaded = 0;
};

TEST_F(PromptGolden, QuitQuestionDrawsAsItsGolden) {
    if (fonts_loaded != 9) {
        GTEST_SKIP() << "the program's fonts are not in this build";
    }
    constexpr int kWidth = 960;
    constexpr int kHeight = 540;
    Rml::Context* toolkit = plixoui::ui_state->toolkit_context;
    toolkit->SetDimensions({kWidth, kHeight});
    toolkit->SetDensityIndependentPixelRatio(kHeight / 1080.0f);
    plixoui::open_choice_prompt("Are you sure you want to quit?", "Any progress since your last save will be lost.",
                                "Quit", "Cancel", {}, {}, plixoui::PromptColor::Red, plixoui::PromptColor::Grey, 1, "");
    const plixoui::ContextId id = plixoui::prompt_state().context_id;
    // The program's shared sheet, on this document only: it would outlive the test elsewhere.
    std::ifstream in(test_support::build_path(PLIXO_STYLE_SHEET), std::ios::binary);
    Rml::StreamMemory sheet{std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())};
    plixoui::get_context_document(id)->SetStyleSheetContainer(Rml::Factory::InstanceStyleSheetStream(&sheet));
    plixoui::open_context(id);
    plixoui::apply_queued_updates(id);
    plixoui::close_context(id);
    toolkit->Update();
    render.ClearDraws();
    toolkit->Render();
    ui_toolkit_testing::CpuRasteriser rasteriser(kWidth, kHeight, {40, 44, 52, 255});
    rasteriser.Draw(render);
    const ui_toolkit_testing::Image image{kWidth, kHeight, rasteriser.Pixels()};
    const ui_toolkit_testing::GoldenResult result = ui_toolkit_testing::CompareWithGolden(
        image, test_support::build_path(PLIXOUI_CORE_GOLDENS) / "quit_prompt.png", ui_toolkit_testing::kGoldenTolerance,
        std::filesystem::current_path() / "golden_failures");
    EXPECT_TRUE(result.matched) << result.message;
}

} // namespace
