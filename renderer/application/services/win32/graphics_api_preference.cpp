#include "graphics_api_preference.h"

#include <windows.h>

namespace Vaelo {

// Under Wine, Direct3D 12 is a translation to Vulkan: Vulkan itself is the shorter road. Wine's
// ntdll tells itself apart by exporting wine_get_version, which Windows' does not.
bool systemPrefersVulkan() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

} // namespace Vaelo
