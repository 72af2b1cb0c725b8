/*
 * Checks how the glue layer drives the Vaelo renderer: how settings become its configuration,
 * which calls reach it and in what order, and what happens when set-up fails. A FakeVaeloContext
 * builds a real context around a fake application, which keeps what it was given and writes its
 * calls to a log. The context reads the stored graphics settings while it is built, so a test
 * stores its settings before it creates the fake. Tests of later calls clear the log first, so
 * that set-up's entries don't count. The last two tests call map_graphics_config directly, without
 * a context.
 */
#include "glue/vaelo_context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/fake_vaelo_context.h"
#include "thalvix/ultra_types.h"
#include "thalvix/vi.h"
#include "vaelo/shader_chain.h"
#include "vaelo/viewport_scale.h"

namespace {

using ::testing::ElementsAre;
using thalvix::renderer::GraphicsApi;
using thalvix::renderer::GraphicsConfig;
using Vaelo::UserConfiguration;
using SetupResult = Vaelo::Application::SetupResult;
using glue::testing::FakeVaeloContext;

// The settings code's defaults.
GraphicsConfig default_settings() {
    // Fields not assigned here stay as GraphicsConfig's default construction leaves them.
    GraphicsConfig config;
    config.res_option = thalvix::renderer::Resolution::Auto;
    config.hr_option = thalvix::renderer::HUDRatioMode::Clamp16x9;
    config.ar_option = thalvix::renderer::AspectRatio::Expand;
    // The configuration-change cases below rely on this level being neither None nor MSAA8X: with
    // either as the default, one of their changes would be no change.
    config.msaa_option = thalvix::renderer::Antialiasing::MSAA2X;
    config.rr_manual_value = 60;
    config.ds_option = 1;
    return config;
}

// The current graphics settings are process-wide; each test stores the ones it starts from.
class VaeloContextTest : public ::testing::Test {
protected:
    void SetUp() override { thalvix::renderer::store_graphics_config(default_settings()); }
    void TearDown() override {
        // Mapping the settings writes these two process-wide values, so they would otherwise carry
        // over from one test into the next.
        Vaelo::aspectStretch = false;
        Vaelo::ShaderChain::setPresetPath("");
    }
};

TEST_F(VaeloContextTest, BuildsTheRendererFromTheCurrentSettings) {
    GraphicsConfig settings = default_settings();
    settings.wm_option = thalvix::renderer::WindowMode::Fullscreen;
    settings.api_option = GraphicsApi::D3D12;
    // Must come before the fake is built; the context would otherwise start from the defaults that
    // SetUp stored.
    thalvix::renderer::store_graphics_config(settings);
    std::uint8_t rdram[16] = {};
    int window_object = 0;

    // The 7 in the window handle comes back in the logged set-up call, and the final true comes
    // back as developerMode.
    FakeVaeloContext fake({}, rdram, {&window_object, 7}, true);

    // An assertion that stops the test, because the checks below read through the application,
    // which a context that failed its set-up does not keep.
    ASSERT_TRUE(fake.context->is_ready());
    EXPECT_EQ(fake.context->setup_status(), 0u);
    EXPECT_EQ(fake.context->active_api(), GraphicsApi::D3D12);
    // ElementsAre compares the whole log in order: full screen is requested after set-up, and no
    // further call may appear.
    EXPECT_THAT(fake.log.calls, ElementsAre("Application::setup 7", "Application::setFullScreen true"));

    const Vaelo::testing::FakeApplication& app = *fake.app;
    EXPECT_EQ(app.givenConfiguration.appId, "vaelo");
    EXPECT_TRUE(app.givenConfiguration.dataPath.empty());
    EXPECT_TRUE(app.givenConfiguration.useLocalAppData);
    EXPECT_FALSE(app.givenConfiguration.useConfigurationFile);

    // What set-up saw: the mapped settings, developer mode and the two enhancement switches.
    EXPECT_EQ(app.setupUserConfig.graphicsAPI, UserConfiguration::GraphicsAPI::D3D12);
    EXPECT_EQ(app.setupUserConfig.antialiasing, UserConfiguration::Antialiasing::MSAA2X);
    // Resolution::Auto in the settings becomes the renderer's window integer scale.
    EXPECT_EQ(app.setupUserConfig.resolution, UserConfiguration::Resolution::WindowIntegerScale);
    EXPECT_TRUE(app.setupUserConfig.developerMode);
    EXPECT_TRUE(app.setupEnhancementConfig.f3dexForceBranch);
    EXPECT_TRUE(app.setupEnhancementConfig.texturesScaleLOD);

    // The core record: the window, RDRAM, zeroed machine words and the live VI registers.
    const Vaelo::ApplicationCore& core = app.core;
    EXPECT_EQ(core.window, &window_object);
    EXPECT_EQ(core.rdram, rdram);
    ASSERT_NE(core.header, nullptr);
    ASSERT_NE(core.dmem, nullptr);
    ASSERT_NE(core.imem, nullptr);
    // Indices 63 and 4095 are the last entries of a 64-entry header and of two 4096-entry
    // memories, so this also reads them at their far end.
    EXPECT_EQ(core.header[63], 0);
    EXPECT_EQ(core.dmem[4095], 0);
    EXPECT_EQ(core.imem[4095], 0);
    ASSERT_NE(core.miInterruptRegister, nullptr);
    EXPECT_EQ(*core.miInterruptRegister, 0u);
    // The eight DPC registers directly follow the interrupt register: dpcRegisters[0] is one word
    // after it and dpcRegisters[7] eight words after it, which makes one run of nine words.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(core.dpcRegisters[i], core.miInterruptRegister + 1 + i);
        EXPECT_EQ(*core.dpcRegisters[i], 0u);
    }
    // The addresses are compared, not the values: the renderer has to point into the live register
    // block, since a copy would miss later writes. Four indices stand for the order of the whole
    // table.
    thalvix::ViRegisters* vi = thalvix::current_vi_registers();
    EXPECT_EQ(core.viRegisters[0], &vi->status);
    EXPECT_EQ(core.viRegisters[1], &vi->origin);
    EXPECT_EQ(core.viRegisters[4], &vi->current);
    EXPECT_EQ(core.viRegisters[13], &vi->y_scale);
    ASSERT_NE(core.checkInterrupts, nullptr);
    // Nothing is checked afterwards; the call just has to return.
    core.checkInterrupts();
}

TEST_F(VaeloContextTest, SettingsApiBecomesTheRendererApi) {
    struct Case {
        // A plain number rather than a GraphicsApi, so that a row can hold a value with no
        // enumerator, such as 7.
        std::uint32_t settings_api;
        UserConfiguration::GraphicsAPI renderer_api;
    };
    const Case cases[] = {
        {0, UserConfiguration::GraphicsAPI::Automatic},
        {1, UserConfiguration::GraphicsAPI::D3D12},
        {2, UserConfiguration::GraphicsAPI::Vulkan},
        {3, UserConfiguration::GraphicsAPI::Metal},
        // Outside the settings' table: the renderer keeps its own default.
        {7, UserConfiguration::GraphicsAPI::Automatic},
    };
    for (const Case& c : cases) {
        GraphicsConfig settings = default_settings();
        settings.api_option = static_cast<GraphicsApi>(c.settings_api);
        thalvix::renderer::store_graphics_config(settings);
        // Built anew for each row, because the stored API takes effect during set-up.
        FakeVaeloContext fake;
        EXPECT_EQ(fake.app->setupUserConfig.graphicsAPI, c.renderer_api) << c.settings_api;
    }
}

TEST_F(VaeloContextTest, ChosenApiIsReportedInTheServicesNumbering) {
    const std::pair<UserConfiguration::GraphicsAPI, GraphicsApi> cases[] = {
        {UserConfiguration::GraphicsAPI::D3D12, GraphicsApi::D3D12},
        {UserConfiguration::GraphicsAPI::Vulkan, GraphicsApi::Vulkan},
        {UserConfiguration::GraphicsAPI::Metal, GraphicsApi::Metal},
        {UserConfiguration::GraphicsAPI::Automatic, GraphicsApi::Auto},
    };
    for (const auto& [chosen, reported] : cases) {
        // First the mapping by itself, then the same mapping through a context whose fake
        // application reports `chosen` as the API it picked.
        EXPECT_EQ(glue::map_graphics_api(chosen), reported);
        FakeVaeloContext fake({.overrideChosenAPI = true, .chosenAPI = chosen});
        EXPECT_EQ(fake.context->active_api(), reported);
    }
}

TEST_F(VaeloContextTest, FailedSetupKeepsNoApplication) {
    FakeVaeloContext fake({.result = SetupResult::GraphicsDeviceNotFound,
                           .overrideChosenAPI = true,
                           .chosenAPI = UserConfiguration::GraphicsAPI::Vulkan});
    EXPECT_FALSE(fake.context->is_ready());
    // GraphicsDeviceNotFound has the number 4, and the context hands on that number unchanged.
    EXPECT_EQ(fake.context->setup_status(), 4u);
    // The API the application chose is still reported although the application itself is gone, so
    // the context has to take it over before it lets the application go.
    EXPECT_EQ(fake.context->active_api(), GraphicsApi::Vulkan);
    EXPECT_EQ(fake.context->application(), nullptr);
    // No window handle is passed here, and set-up logs 4294967295, which is 0xFFFFFFFF, where the
    // first test logged its 7. The application is destroyed right after the failed set-up, with no
    // other call in between.
    EXPECT_THAT(fake.log.calls, ElementsAre("Application::setup 4294967295", "Application::~Application"));
}

TEST_F(VaeloContextTest, UnknownSetupResultOrApiEndsTheProcess) {
    // 4 is the highest result accepted and 5 the first one refused.
    EXPECT_EQ(glue::check_setup_result(4), 4u);
    // EXPECT_EXIT runs the statement in a child process, so the exit does not end the test
    // program. The anchors `^` and `$` demand that the message is the entire error output.
    EXPECT_EXIT(glue::check_setup_result(5), ::testing::ExitedWithCode(1),
                "^Unhandled `Vaelo::Application::SetupResult` \\?\n$");
    // The same check reached through a whole context; without anchors, the pattern allows other
    // output around the message.
    EXPECT_EXIT(FakeVaeloContext({.result = static_cast<SetupResult>(9)}), ::testing::ExitedWithCode(1),
                "Unhandled `Vaelo::Application::SetupResult` \\?\n");
    // An unknown API coming from the renderer ends the process, whereas an unknown one in the
    // settings falls back to Automatic.
    EXPECT_EXIT(glue::map_graphics_api(static_cast<UserConfiguration::GraphicsAPI>(4)), ::testing::ExitedWithCode(1),
                "^Unhandled `Vaelo::UserConfiguration::GraphicsAPI` \\?\n$");
}

TEST_F(VaeloContextTest, MsaaLevelNeedsSamplePositionsAndBothFormats) {
    struct Case {
        bool positions;
        // A bit mask of sample counts: bit 0 stands for 1 sample, bit 1 for 2, bit 2 for 4 and bit
        // 3 for 8.
        Vaelo::RenderSampleCounts color;
        Vaelo::RenderSampleCounts depth;
        // How many of the steps 2, 4 and 8 both formats support without a gap, starting from 2.
        // Colour 0x0F with depth 0x03 share 0x03, so level 1; 0x0B with 0x0F share 0x0B, which has
        // 2 and 8 but not 4, so level 1 as well; 0x0D lacks 2, so level 0.
        int level;
    };
    const Case cases[] = {
        {false, 0x7F, 0x7F, 0}, // 8 samples, but no programmable positions
        {true, 0x01, 0x0F, 0},  {true, 0x03, 0x0F, 1}, {true, 0x0F, 0x03, 1}, // the depth format decides
        {true, 0x07, 0x07, 2},  {true, 0x0F, 0x0F, 3}, {true, 0x0D, 0x0F, 0}, // 4 and 8 without 2
        {true, 0x0B, 0x0F, 1},                                                // 8 without 4
    };
    for (const Case& c : cases) {
        EXPECT_EQ(glue::msaa_support_level(c.positions, c.color, c.depth), c.level)
            << c.positions << " " << c.color << " " << c.depth;
        // The same row again, now as the device's reported capabilities. The two getters below
        // take no argument, so they answer from what building this context recorded.
        Vaelo::testing::FakeSetup setup;
        setup.capabilities.sampleLocations = c.positions;
        setup.colorSampleCounts = c.color;
        setup.depthSampleCounts = c.depth;
        FakeVaeloContext fake(setup);
        EXPECT_EQ(glue::get_msaa_support_level(), c.level);
        EXPECT_EQ(glue::get_sample_positions_supported(), c.positions);
    }
}

TEST_F(VaeloContextTest, ConfigurationChangesMakeOnlyTheirRendererCalls) {
    struct Case {
        const char* name;
        // A plain function pointer is enough, as the lambdas in the table capture nothing.
        void (*change)(GraphicsConfig&);
        // The expected log in order; an empty list also means that apply_config must return false.
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"nothing", [](GraphicsConfig&) {}, {}},
        {"msaa",
         [](GraphicsConfig& c) { c.msaa_option = thalvix::renderer::Antialiasing::MSAA8X; },
         {"Application::updateUserConfig", "Application::updateMultisampling"}},
        {"window mode",
         [](GraphicsConfig& c) { c.wm_option = thalvix::renderer::WindowMode::Fullscreen; },
         {"Application::setFullScreen true", "Application::updateUserConfig"}},
        {"window mode and msaa",
         [](GraphicsConfig& c) {
             // Two changes at once still give a single updateUserConfig: the window mode goes
             // first, then the shared configuration update, then multisampling.
             c.wm_option = thalvix::renderer::WindowMode::Fullscreen;
             c.msaa_option = thalvix::renderer::Antialiasing::None;
         },
         {"Application::setFullScreen true", "Application::updateUserConfig", "Application::updateMultisampling"}},
        {"developer mode", [](GraphicsConfig& c) { c.developer_mode = true; }, {"Application::updateUserConfig"}},
        {"resolution",
         [](GraphicsConfig& c) { c.res_option = thalvix::renderer::Resolution::R1080p; },
         {"Application::updateUserConfig"}},
        {"shader",
         [](GraphicsConfig& c) { c.shader_option = thalvix::renderer::ShaderOption::CrtLottes; },
         {"Application::updateUserConfig"}},
        {"manual refresh rate", [](GraphicsConfig& c) { c.rr_manual_value = 144; }, {"Application::updateUserConfig"}},
    };
    for (const Case& c : cases) {
        FakeVaeloContext fake;
        // Drops the entries that set-up wrote, leaving those of apply_config.
        fake.log.clear();
        // Equal to what SetUp stored, so it matches the settings this context was built from.
        const GraphicsConfig old_config = default_settings();
        GraphicsConfig new_config = old_config;
        c.change(new_config);
        const bool changed = !c.calls.empty();
        EXPECT_EQ(fake.context->apply_config(old_config, new_config), changed) << c.name;
        EXPECT_EQ(fake.log.calls, c.calls) << c.name;
        if (changed) {
            // The renderer's configuration now follows the new settings.
            UserConfiguration expected;
            // The expected values come from the same mapping function, so this shows that
            // apply_config wrote the mapped settings into the application; whether the mapping
            // itself is right is tested further down.
            glue::map_graphics_config(expected, new_config);
            EXPECT_EQ(fake.app->userConfig.antialiasing, expected.antialiasing) << c.name;
            EXPECT_EQ(fake.app->userConfig.resolutionMultiplier, expected.resolutionMultiplier) << c.name;
            EXPECT_EQ(fake.app->userConfig.refreshRateTarget, expected.refreshRateTarget) << c.name;
        }
    }
}

TEST_F(VaeloContextTest, GraphicsTaskResetsLoadsMicrocodeAndRunsTheList) {
    std::uint8_t rdram[16] = {};
    FakeVaeloContext fake({}, rdram);
    fake.log.clear();
    OSTask task{};
    task.type = thalvix::kTaskTypeGraphics;
    // This address and the next differ in their segment bits, 0x80 and 0xA0 at the top. Both must
    // reach the renderer as plain RDRAM offsets: 0x80123450 becomes 0x00123450.
    task.ucode = 0x80123450;
    task.ucode_data = 0xA0234568;
    // With all bits set, the result shows the mask itself: 26 bits remain, 0x3FFFFFF.
    task.data_ptr = 0xFFFFFFFF;

    fake.context->process_task(task);

    // The order matters: the reset comes before the microcode is loaded, and the list runs last,
    // on the microcode just loaded. The log holds decimal numbers, hence to_string.
    EXPECT_THAT(fake.log.calls,
                ElementsAre("RSP::reset",
                            "Interpreter::loadUCodeGBI " + std::to_string(0x00123450) + " " +
                                std::to_string(0x00234568) + " true",
                            "Application::processDisplayLists " + std::to_string(0x3FFFFFF) + " 0 true"));
    EXPECT_EQ(fake.app->processedRdram, rdram);
}

TEST_F(VaeloContextTest, FrameGameStartAndShutdownReachTheRenderer) {
    FakeVaeloContext fake({.displayRefreshRate = 144});
    fake.log.clear();

    fake.context->on_game_started(false);
    // The new mode has to be in the application's configuration, and the log below shows that the
    // application was also told of the change.
    EXPECT_EQ(fake.app->enhancementConfig.presentationMode,
              Vaelo::EnhancementConfiguration::PresentationMode::PresentEarly);
    fake.context->present_frame();
    // Asking for the rate leaves no entry in the log, which is why the list below has three calls
    // for the four made here.
    EXPECT_EQ(fake.context->refresh_rate(), 144u);
    fake.context->stop();

    EXPECT_THAT(fake.log.calls,
                ElementsAre("Application::updateEnhancementConfig", "Application::updateScreen", "Application::end"));
}

TEST_F(VaeloContextTest, ResolutionScaleFollowsTheRendererResolution) {
    struct Case {
        UserConfiguration::Resolution resolution;
        double multiplier;
        std::uint32_t height;
        // Manual takes the multiplier as it is. WindowIntegerScale divides the height by 240,
        // rounds up and gives at least 1: 720 / 240 is 3, 721 gives 4, and 0 gives 1. Original is
        // 1 whatever the height.
        float scale;
    };
    const Case cases[] = {
        {UserConfiguration::Resolution::Manual, 4.5, 720, 4.5f},
        {UserConfiguration::Resolution::WindowIntegerScale, 9.0, 0, 1.0f},
        {UserConfiguration::Resolution::WindowIntegerScale, 9.0, 1, 1.0f},
        {UserConfiguration::Resolution::WindowIntegerScale, 9.0, 240, 1.0f},
        {UserConfiguration::Resolution::WindowIntegerScale, 9.0, 241, 2.0f},
        {UserConfiguration::Resolution::WindowIntegerScale, 9.0, 720, 3.0f},
        {UserConfiguration::Resolution::WindowIntegerScale, 9.0, 721, 4.0f},
        {UserConfiguration::Resolution::WindowIntegerScale, 9.0, 2160, 9.0f},
        {UserConfiguration::Resolution::Original, 9.0, 720, 1.0f},
    };
    for (const Case& c : cases) {
        FakeVaeloContext fake({.swapChainHeight = c.height});
        // Set after the context is built, because set-up fills userConfig from the settings and
        // would overwrite it. The scale therefore has to be worked out from the current
        // configuration at the time of the call.
        fake.app->userConfig.resolution = c.resolution;
        // The 9.0 in the rows that are not Manual is there to be ignored: if it were used, a
        // height of 720 would give 9 instead of 3.
        fake.app->userConfig.resolutionMultiplier = c.multiplier;
        EXPECT_EQ(fake.context->resolution_scale(), c.scale) << c.height;
    }
}

// Every combination of the settings that map_graphics_config reads, against the tables the
// renderer's configuration is written from.
TEST_F(VaeloContextTest, MapGraphicsConfigOverEveryCombination) {
    using namespace thalvix::renderer;
    // A value the mapping does not produce for either field it is put into, so finding it
    // afterwards proves that the field was left alone.
    constexpr double kUnchanged = 7.25;
    const char* const presets[] = {"", "slang-shaders/crt/crt-royale.slangp",
                                   "slang-shaders/crt/crt-royale-fake-bloom.slangp",
                                   "slang-shaders/crt/crt-lottes.slangp", ""};
    int combinations = 0;
    for (std::uint32_t res = 0; res <= 7; ++res)
        for (std::uint32_t ds = 0; ds <= 3; ++ds)
            for (std::uint32_t hr = 0; hr <= 3; ++hr)
                for (std::uint32_t ar = 0; ar <= 3; ++ar)
                    for (std::uint32_t msaa = 0; msaa <= 3; ++msaa)
                        for (std::uint32_t rr = 0; rr <= 2; ++rr)
                            for (std::uint32_t hpfb = 0; hpfb <= 2; ++hpfb)
                                for (std::uint32_t shader = 0; shader <= 4; ++shader) {
                                    GraphicsConfig config;
                                    config.res_option = static_cast<Resolution>(res);
                                    config.ds_option = ds;
                                    config.hr_option = static_cast<HUDRatioMode>(hr);
                                    config.ar_option = static_cast<AspectRatio>(ar);
                                    config.msaa_option = static_cast<Antialiasing>(msaa);
                                    config.rr_option = static_cast<RefreshRate>(rr);
                                    config.hpfb_option = static_cast<HighPrecisionFramebuffer>(hpfb);
                                    // Changes with `res`, from 30 to 37, so a fixed rate in the
                                    // mapping would not pass.
                                    config.rr_manual_value = 30 + res;
                                    config.shader_option = static_cast<ShaderOption>(shader);

                                    // A fresh object for each combination; values left by the
                                    // previous one would hide a field that was not written.
                                    UserConfiguration user;
                                    user.resolutionMultiplier = kUnchanged;
                                    user.extAspectTarget = kUnchanged;
                                    glue::map_graphics_config(user, config);
                                    ++combinations;

                                    // Downsampling counts from 2 up: ds 0 and 1 both give 1, ds 2
                                    // gives 2 and ds 3 gives 3.
                                    const double m = ds >= 2 ? ds : 1;
                                    // Indexed by `res`. The first two entries scale with
                                    // downsampling, the next fixed ones do not, and entries 2 and
                                    // 7 expect the multiplier to stay untouched.
                                    const double multipliers[] = {m, 2 * m, kUnchanged, 3.0, 4.5, 6.0, 9.0, kUnchanged};
                                    const bool manual = res != 2 && res != 7;
                                    // ASSERT rather than EXPECT, so that a wrong mapping stops at
                                    // its first combination instead of reporting thousands of
                                    // them.
                                    ASSERT_EQ(user.resolution, manual
                                                                   ? UserConfiguration::Resolution::Manual
                                                                   : UserConfiguration::Resolution::WindowIntegerScale)
                                        << res;
                                    ASSERT_EQ(user.resolutionMultiplier, multipliers[res]) << res << " " << ds;
                                    // For a `res` above 1 the factor goes back to 1, whatever
                                    // ds_option says.
                                    ASSERT_EQ(user.downsampleMultiplier, res <= 1 ? static_cast<int>(m) : 1)
                                        << res << " " << ds;

                                    const UserConfiguration::AspectRatio ext[] = {
                                        UserConfiguration::AspectRatio::Original,
                                        UserConfiguration::AspectRatio::Manual, UserConfiguration::AspectRatio::Expand,
                                        UserConfiguration::AspectRatio::Original};
                                    ASSERT_EQ(user.extAspectRatio, ext[hr]) << hr;
                                    // The target ratio is written for hr 1 alone; the other modes
                                    // leave the old number in place.
                                    ASSERT_EQ(user.extAspectTarget, hr == 1 ? 16.0 / 9.0 : kUnchanged) << hr;

                                    const UserConfiguration::AspectRatio aspect[] = {
                                        UserConfiguration::AspectRatio::Original,
                                        UserConfiguration::AspectRatio::Expand, UserConfiguration::AspectRatio::Manual,
                                        UserConfiguration::AspectRatio::Original};
                                    ASSERT_EQ(user.aspectRatio, aspect[ar]) << ar;
                                    // The flag is process-wide and outlives `user`. After ar 3
                                    // sets it, the next round starts at ar 0, so the mapping has
                                    // to clear it as well as set it.
                                    ASSERT_EQ(Vaelo::aspectStretch.load(), ar == 3) << ar;

                                    // Antialiasing and refresh rate have the same numbering on
                                    // both sides, so the numbers are compared without a table.
                                    ASSERT_EQ(static_cast<std::uint32_t>(user.antialiasing), msaa);
                                    ASSERT_EQ(static_cast<std::uint32_t>(user.refreshRate), rr);
                                    ASSERT_EQ(user.refreshRateTarget, static_cast<std::int32_t>(30 + res));
                                    const UserConfiguration::InternalColorFormat formats[] = {
                                        UserConfiguration::InternalColorFormat::Automatic,
                                        UserConfiguration::InternalColorFormat::High,
                                        UserConfiguration::InternalColorFormat::Standard};
                                    ASSERT_EQ(user.internalColorFormat, formats[hpfb]) << hpfb;
                                    ASSERT_EQ(user.displayBuffering, 1);
                                    // Also process-wide: the innermost loop goes through the
                                    // presets in turn, so a path left over from the previous
                                    // shader would show up here.
                                    ASSERT_EQ(Vaelo::ShaderChain::getPresetPath(), presets[shader]) << shader;
                                }
    // 92160 combinations; a changed loop range has to be matched here.
    EXPECT_EQ(combinations, 8 * 4 * 4 * 4 * 4 * 3 * 3 * 5);
}

TEST_F(VaeloContextTest, ResolutionMultiplierExamples) {
    struct Case {
        thalvix::renderer::Resolution res;
        std::uint32_t ds;
        double multiplier;
        std::int32_t downsample;
    };
    // Worked results written out by hand, independent of the formula in the test above. Original2x
    // with ds 3 gives 2 * 3 = 6.0 and a downsample of 3, while R1440p also gives 6.0 but ignores
    // ds 3 and keeps a downsample of 1.
    const Case cases[] = {
        {thalvix::renderer::Resolution::Original, 0, 1.0, 1}, {thalvix::renderer::Resolution::Original, 1, 1.0, 1},
        {thalvix::renderer::Resolution::Original, 2, 2.0, 2}, {thalvix::renderer::Resolution::Original2x, 3, 6.0, 3},
        {thalvix::renderer::Resolution::R1440p, 3, 6.0, 1},
    };
    for (const Case& c : cases) {
        GraphicsConfig config;
        config.res_option = c.res;
        config.ds_option = c.ds;
        UserConfiguration user;
        glue::map_graphics_config(user, config);
        EXPECT_EQ(user.resolutionMultiplier, c.multiplier);
        EXPECT_EQ(user.downsampleMultiplier, c.downsample);
    }
}

} // namespace
