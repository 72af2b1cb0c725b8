#pragma once

namespace Vaelo {

// Whether this system renders better through Vulkan than through Direct3D 12, asked of the
// system itself (posix/ and win32/ hold the two answers).
bool systemPrefersVulkan();

} // namespace Vaelo
