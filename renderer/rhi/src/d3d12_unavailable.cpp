#include "vaelo/render_device.h"

#if !defined(_WIN32)

namespace Vaelo {

// Direct3D 12 exists on Windows only; elsewhere the application's fallback picks Vulkan.
std::unique_ptr<RenderInterface> createD3D12Interface() {
    return nullptr;
}

} // namespace Vaelo

#endif
