#pragma once

// The console OS services do not draw: they hand graphics tasks and screen updates to a
// renderer through this interface, which the application implements and only the Gfx
// Thread calls.

#include <cstdint>
#include <memory>

#include "thalvix/callbacks.h"

namespace thalvix::renderer {

enum class GraphicsApi : std::uint32_t {
    Auto = 0,
    D3D12 = 1,
    Vulkan = 2,
    Metal = 3,
};

class GraphicsConfig;

class RendererContext {
public:
    virtual ~RendererContext() = default;

    // The renderer was created and can be used.
    virtual bool is_ready() = 0;
    // 0 ready; 1 the renderer's libraries could not be loaded; 2 the chosen API is not
    // supported here; 3 it could not be initialised; 4 no compatible device was found.
    std::uint32_t setup_status() const { return setup_result_; }
    // The API actually in use.
    GraphicsApi active_api() const { return chosen_api_; }

    // Applies a changed configuration; true when it was taken over (the caller then keeps
    // the new configuration as the old one for the next change).
    virtual bool apply_config(const GraphicsConfig& old_config, const GraphicsConfig& new_config) = 0;
    // Called once, with true, on the first graphics task after the game started.
    virtual void on_game_started(bool started) = 0;
    // Interprets and draws one display-list task.
    virtual void process_task(const OSTask& task) = 0;
    // Presents the frame that the current VI registers describe.
    virtual void present_frame() = 0;
    // Called once at shutdown, before the context is destroyed.
    virtual void stop() = 0;
    virtual std::uint32_t refresh_rate() = 0;
    virtual float resolution_scale() = 0;

protected:
    std::uint32_t setup_result_ = 0;
    GraphicsApi chosen_api_ = GraphicsApi::Auto;
};

// Creates the renderer through the application's mandatory callback; a missing callback
// is reported and ends the process.
std::unique_ptr<RendererContext> create_render_context(std::uint8_t* rdram, WindowHandle window, bool developer_mode);

} // namespace thalvix::renderer
