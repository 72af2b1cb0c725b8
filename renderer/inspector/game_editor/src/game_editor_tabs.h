#pragma once

// The tabs of the Game editor window, drawn inside its tab bar.

#include <cstdint>

namespace Vaelo {

class State;

// What the widgets of one frame changed, and so what is pushed to the queues after it.
struct ConfigurationEdits {
    // The user configuration: pushed and saved.
    bool user = false;
    // A setting that changes the render targets' size: pushed with the resolution flag.
    bool resolution = false;
    // The emulator and enhancement configurations: pushed, never saved.
    bool emulator = false;
    bool enhancement = false;
};

// `graphicsAPI`: the API in use, as the renderer configuration numbers it.
void drawConfigurationTab(State& state, std::uint32_t graphicsAPI, ConfigurationEdits& edits);
void drawTexturesTab(State& state);
void drawRenderTab(State& state, std::uint32_t graphicsAPI);

} // namespace Vaelo
