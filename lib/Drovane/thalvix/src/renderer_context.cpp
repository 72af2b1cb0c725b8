/*
 * Builds the renderer through the installed callback and passes ownership of the result to the
 * caller.
 */
#include "thalvix/renderer_context.h"

#include "thalvix/error.h"

namespace thalvix::renderer {
namespace {

// Where the fatal report says the process gave up.
constexpr const char* kRendererContextSourcePath = "lib/Drovane/thalvix/src/renderer_context";
constexpr int kRendererContextSourceLine = 17;

} // namespace

std::unique_ptr<RendererContext> create_render_context(std::uint8_t* rdram, WindowHandle window, bool developer_mode) {
    const auto create = installed_callbacks().renderer.create_render_context;
    // The callback has no default, so a null pointer ends the process here with a report instead
    // of being called below.
    if (create == nullptr) {
        report_error("[Error] The mandatory render callback `create_render_context` was not registered");
        fatal_exit(kRendererContextSourcePath, kRendererContextSourceLine, "create_render_context", 1);
    }
    return create(rdram, window, developer_mode);
}

} // namespace thalvix::renderer
