#include "vaelo/render_device.h"

namespace Vaelo {

// Direct3D 12 exists on Windows only; elsewhere the application's fallback picks Vulkan. The
// Windows build compiles the Direct3D 12 back end in place of this file.
std::unique_ptr<RenderInterface> createD3D12Interface() {
    return nullptr;
}

} // namespace Vaelo
