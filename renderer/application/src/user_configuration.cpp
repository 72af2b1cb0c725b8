#include "vaelo/user_configuration.h"

namespace Vaelo {

UserConfiguration::GraphicsAPI UserConfiguration::resolveGraphicsAPI(GraphicsAPI api) {
    // Direct3D 12 exists only on Windows; everywhere else Vulkan is the native choice.
    if (api != GraphicsAPI::Automatic) {
        return api;
    }
#ifdef _WIN32
    return GraphicsAPI::D3D12;
#else
    return GraphicsAPI::Vulkan;
#endif
}

} // namespace Vaelo
