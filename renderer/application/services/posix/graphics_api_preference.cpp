#include "graphics_api_preference.h"

namespace Vaelo {

// No Direct3D 12 outside Windows.
bool systemPrefersVulkan() {
    return true;
}

} // namespace Vaelo
