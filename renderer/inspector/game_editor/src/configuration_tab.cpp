// The Game editor's "Configuration" tab: the persistent user configuration, then the emulator and
// enhancement switches and the State's light estimation, which last only while the program runs.

#include <initializer_list>

#include "game_editor_tabs.h"
#include "vaelo/imgui_compat.h"
#include "vaelo/render_target.h"
#include "vaelo/shader_library.h"
#include "vaelo/state.h"

namespace Vaelo {
namespace {

// Shared by the graphics API and colour format settings. Each shows it for as long as the chosen
// value differs from its reference, so picking the old value again makes the notice vanish.
constexpr const char* restartNotice = "You must restart the application for this change to be applied.";

// The colour format of the first frame that showed the combo, for the whole process: the
// restart notice compares with what the renderer was started with. 3 is no format.
std::uint32_t firstColorFormat = 3;

// A combo over an enumeration whose values are 0, 1, 2, ... in the order of `items`.
template <typename Enum> bool enumCombo(const char* label, Enum& value, std::initializer_list<const char*> items) {
    int index = static_cast<int>(value);
    // Combo writes `index` only when an item is picked, so `value` stays untouched on false. The
    // cast below goes by position alone: reordering the items or leaving one out would silently
    // select another enumerator.
    if (!ImGui::Combo(label, &index, items.begin(), static_cast<int>(items.size()))) {
        return false;
    }
    value = static_cast<Enum>(index);
    return true;
}

void groupText(const char* text) {
    ImGui::Separator();
    ImGui::Spacing();
    ImGui::Text("%s", text);
    ImGui::Spacing();
}

// Offers the modes whose sample count the colour and depth formats both support, since the two are
// used together. Without a device the mask holds only one sample and the combo stays disabled,
// though the stored mode is still shown.
void drawAntialiasing(State& state, UserConfiguration& config, ConfigurationEdits& edits) {
    const StateSetup& setup = state.setupInfo;
    RenderSampleCounts supported = RenderSampleCount::COUNT_1;
    bool sampleLocations = false;
    if (setup.device != nullptr) {
        // The format follows what the shader library is using, not `config.internalColorFormat`,
        // whose edits only bring up the restart notice.
        const bool hdr = setup.shaderLibrary != nullptr && setup.shaderLibrary->usesHDR;
        // The masks are intersected: if colour supports 2, 4 and 8 samples but depth only 2 and 4,
        // "MSAA 8X" is left out of the list.
        supported = setup.device->getSampleCountsSupported(RenderTarget::colorBufferFormat(hdr)) &
                    setup.device->getSampleCountsSupported(RenderFormat::D32_FLOAT);
        sampleLocations = setup.device->getCapabilities().sampleLocations;
    }
    static constexpr const char* names[] = {"None", "MSAA 2X", "MSAA 4X", "MSAA 8X"};
    const auto current = static_cast<std::uint32_t>(config.antialiasing);
    ImGui::BeginDisabled(!sampleLocations);
    // A stored value beyond the four names gives an empty preview instead of reading past the
    // array. A stored mode the device lacks still appears here, but not among the items.
    if (ImGui::BeginCombo("Antialiasing", current < std::size(names) ? names[current] : "")) {
        for (std::uint32_t mode = 0; mode < std::size(names); mode++) {
            const auto antialiasing = static_cast<UserConfiguration::Antialiasing>(mode);
            if ((supported & UserConfiguration::sampleCountFromAntialiasing(antialiasing)) == 0) {
                continue;
            }
            const bool selected = mode == current;
            if (ImGui::Selectable(names[mode], selected)) {
                // The live record changes at once. drawGameEditor compares its sample count with
                // the one taken before the tabs were drawn, and updates the multisampling after
                // the frame if they differ.
                config.antialiasing = antialiasing;
                edits.user = true;
            }
            if (selected) {
                ImGui::SetItemDefaultFocus();
            }
        }
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
}

// Edits the live configuration in place and records in `edits` what kind of push is due.
// `setupInfo.userConfig` must not be null; drawGameEditor returns early when it is. The `|=`
// operator does not short-circuit, so each widget is drawn even when an earlier one has already
// raised the flag.
void drawUserConfiguration(State& state, std::uint32_t graphicsAPI, ConfigurationEdits& edits) {
    UserConfiguration& config = *state.setupInfo.userConfig;
    using Config = UserConfiguration;
    groupText("User Configuration (persistent)");

    edits.user |= enumCombo("Graphics API", config.graphicsAPI, {"D3D12", "Vulkan", "Metal", "Automatic"});
    // The platform check comes first, so an unavailable API never shows the restart notice.
    // Otherwise the choice is resolved before the comparison: with Vulkan (1) running, "D3D12" (0)
    // shows the notice, while "Automatic" (3) shows none if it resolves to 1.
    if (!Config::isGraphicsAPISupported(config.graphicsAPI)) {
        ImGui::Text("This API is not available on this platform!");
    } else if (static_cast<std::uint32_t>(Config::resolveGraphicsAPI(config.graphicsAPI)) != graphicsAPI) {
        ImGui::Text("%s", restartNotice);
    }

    // Raises `resolution` instead of `user`: the push and the save are the same, but the render
    // targets are also marked invalid.
    edits.resolution |= enumCombo("Resolution Mode", config.resolution, {"Original", "Window Integer Scale", "Manual"});
    if (config.resolution == Config::Resolution::Manual) {
        // The multiplier keeps its value while another mode is chosen, and comes back with
        // "Manual". Steps of 0.0 leave out the plus and minus buttons.
        edits.resolution |= ImGui::InputDouble("Resolution Multiplier", &config.resolutionMultiplier, 0.0, 0.0, "%.6f");
    }
    // Zero or a negative number can be typed here. validate() runs only when the edit is pushed
    // after the frame, so gameRect raises the value to at least 1 for itself.
    edits.user |= ImGui::InputInt("Downsample Multiplier", &config.downsampleMultiplier, 1, 100);

    drawAntialiasing(state, config, edits);

    edits.user |= enumCombo("Filtering", config.filtering, {"Nearest", "Linear", "Pixel Scaling"});
    edits.resolution |= enumCombo("Aspect Ratio Mode", config.aspectRatio, {"Original", "Expand", "Manual"});
    if (config.aspectRatio == Config::AspectRatio::Manual) {
        edits.resolution |= ImGui::InputDouble("Aspect Ratio", &config.aspectTarget, 0.0, 0.0, "%.6f");
    }
    // Unlike the aspect ratio above, this one and its manual target raise only `user`, so the
    // render targets are not marked invalid.
    edits.user |= enumCombo("Extended GBI Aspect Ratio Mode", config.extAspectRatio, {"Original", "Expand", "Manual"});
    if (config.extAspectRatio == Config::AspectRatio::Manual) {
        edits.user |= ImGui::InputDouble("Extended GBI Aspect Ratio", &config.extAspectTarget, 0.0, 0.0, "%.6f");
    }
    edits.user |= enumCombo("Upscale 2D Mode", config.upscale2D, {"Original", "Scaled Only", "All"});
    edits.user |= enumCombo("Refresh Rate Mode", config.refreshRate, {"Original", "Display", "Manual"});
    if (config.refreshRate == Config::RefreshRate::Manual) {
        edits.user |= ImGui::InputInt("Refresh Rate Target", &config.refreshRateTarget, 1, 100);
    }

    // Taken before the combo is drawn, so that an edit made in this same frame still differs from
    // it.
    if (firstColorFormat == 3) {
        firstColorFormat = static_cast<std::uint32_t>(config.internalColorFormat);
    }
    edits.user |= enumCombo("Color Format", config.internalColorFormat, {"Standard", "High", "Automatic"});
    // Raw values are compared, without resolving "Automatic": a start on "High" (1) followed by a
    // change to "Automatic" (2) shows the notice, and going back to 1 removes it.
    if (static_cast<std::uint32_t>(config.internalColorFormat) != firstColorFormat) {
        ImGui::Text("%s", restartNotice);
    }

    // Besides being pushed and saved, this choice reaches the shader library at once. "Automatic"
    // switches the hardware resolve on there just as "Enabled" does.
    if (enumCombo("Hardware Resolve", config.hardwareResolve, {"Disabled", "Enabled", "Automatic"})) {
        edits.user = true;
        if (state.setupInfo.shaderLibrary != nullptr) {
            state.setupInfo.shaderLibrary->usesHardwareResolve =
                config.hardwareResolve != Config::HardwareResolve::Disabled;
        }
    }
    edits.user |= ImGui::Checkbox("Three-Point Filtering", &config.threePointFiltering);
    edits.user |= ImGui::Checkbox("High Performance State", &config.idleWorkActive);
}

// A group text with its controls indented below it.
template <typename Body> void group(const char* title, Body body) {
    ImGui::Text("%s", title);
    ImGui::Indent();
    body();
    ImGui::Unindent();
}

// The four switches share one flag, because drawGameEditor copies the whole record to the shared
// queue state under its mutex. No save is requested for it.
void drawEmulatorConfiguration(EmulatorConfiguration& config, ConfigurationEdits& edits) {
    groupText("Emulator Configuration (not persistent)");
    group("Dither", [&] {
        edits.emulator |= ImGui::Checkbox("Post Blend Noise", &config.ditherPostBlendNoise);
        edits.emulator |= ImGui::Checkbox("Post Blend Noise Negative", &config.ditherPostBlendNoiseNegative);
    });
    group("Framebuffer", [&] {
        edits.emulator |= ImGui::Checkbox("Render to RAM", &config.framebufferRenderToRAM);
        edits.emulator |= ImGui::Checkbox("Copy with GPU", &config.framebufferCopyWithGPU);
    });
}

// Some switches raise no flag: the live record changes at once and reaches the queues with the
// next pushed enhancement change.
void drawEnhancementConfiguration(EnhancementConfiguration& config, ConfigurationEdits& edits) {
    groupText("Enhancement Configuration (not persistent)");
    group("Framebuffer", [&] { ImGui::Checkbox("Reinterpretation Fix ULS", &config.reinterpretationFixULS); });
    group("Presentation", [&] {
        // The text after ## belongs to the widget's ID only: the label reads "Mode".
        edits.enhancement |=
            enumCombo("Mode##Presentation", config.presentationMode, {"Console", "Skip Buffering", "Present Early"});
    });
    group("Rect", [&] { edits.enhancement |= ImGui::Checkbox("Fix LR with Scissor", &config.rectFixLRWithScissor); });
    group("F3DEX", [&] { ImGui::Checkbox("Force Branch", &config.f3dexForceBranch); });
    group("S2DEX", [&] {
        ImGui::Checkbox("Fix Bilerp Mismatch", &config.s2dexFixBilerpMismatch);
        ImGui::Checkbox("Framebuffer Fast Path", &config.s2dexFramebufferFastPath);
    });
    group("Textures", [&] { edits.enhancement |= ImGui::Checkbox("Scale LOD", &config.texturesScaleLOD); });
}

// A byte switch as a checkbox.
bool byteCheckbox(const char* label, std::uint8_t& value) {
    // Any value but 0 reads as on, and the byte is written only on a toggle: a 2 stays 2 until the
    // box is clicked, which makes it 0.
    bool on = value != 0;
    if (!ImGui::Checkbox(label, &on)) {
        return false;
    }
    value = on ? 1 : 0;
    return true;
}

// The State reads these at its next full sync, on this thread: nothing is pushed.
void drawLightEstimation(State::LightEstimation& estimation) {
    groupText("Light Estimation (not persistent)");
    byteCheckbox("Estimate Lights", estimation.enabled);
    ImGui::InputFloat("Intensity##LightEstimation", &estimation.intensity);
    ImGui::InputFloat("Distance##LightEstimation", &estimation.distance);
    byteCheckbox("Call Factor##LightEstimation", estimation.useCallFactor);
    // Tested after the checkbox has written the byte, so the factor appears in the frame of the
    // click.
    if (estimation.useCallFactor != 0) {
        ImGui::InputFloat("Factor##LightEstimation", &estimation.callFactor);
    }
}

} // namespace

// Must be called while the tab item is open. It only edits the records and collects flags, because
// drawGameEditor holds the inspector mutex here and pushes after releasing it. The emulator and
// enhancement groups are left out when the host supplies no such record.
void drawConfigurationTab(State& state, std::uint32_t graphicsAPI, ConfigurationEdits& edits) {
    drawUserConfiguration(state, graphicsAPI, edits);
    if (state.setupInfo.emulatorConfig != nullptr) {
        drawEmulatorConfiguration(*state.setupInfo.emulatorConfig, edits);
    }
    if (state.setupInfo.enhancementConfig != nullptr) {
        drawEnhancementConfiguration(*state.setupInfo.enhancementConfig, edits);
    }
    drawLightEstimation(state.lightEstimation);
}

} // namespace Vaelo
