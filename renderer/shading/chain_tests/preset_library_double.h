#pragma once

// What the preset-library double (built as "librashader" beside the shader-chain test program)
// records of the calls it receives. The tests open the same library by path and read this
// through libra_double_state.
//
// The double is scripted by the environment, read at each call:
//   LIBRA_DOUBLE_ABI      the ABI version it reports (2 when unset);
//   LIBRA_DOUBLE_MISSING  entry-point names, separated by commas, that it does not export
//                         (read at each look-up of a name; on Windows when the library
//                         is loaded);
//   LIBRA_DOUBLE_FAIL     "<entry point>:<text>" makes that call fail with the text;
//                         "<entry point>" alone with an error that has no text.
// Its Vulkan frame records a nearest blit from the input image to the viewport of the output
// image into the command buffer it is given, through the device objects of the chain.

#include <cstdint>

struct PresetLibraryDoubleState {
    int abiVersionCalls;
    int presetsCreated;
    // Freed by libra_preset_free or taken over by a chain.
    int presetsFreed;
    int chainsCreated;
    int chainsFreed;
    int errorsCreated;
    int errorsFreed;
    int stringsCreated;
    int stringsFreed;
    // Frees of something that was not live (freed twice, or never made here).
    int badFrees;
    // Successful frame calls, and the frame count of the last one.
    int frames;
    std::uint64_t lastFrameCount;
    char lastPresetPath[256];
    // The records of the last create and frame calls, byte for byte.
    std::uint8_t options[16];
    std::uint8_t deviceObjects[40];
    std::uint8_t inputImage[24];
    std::uint8_t outputImage[24];
    std::uint8_t viewport[16];
    // Each call's entry-point name without "libra_", followed by a space.
    char calls[4096];
};

extern "C" {
using PresetLibraryDoubleStateFn = PresetLibraryDoubleState* (*)();
}
