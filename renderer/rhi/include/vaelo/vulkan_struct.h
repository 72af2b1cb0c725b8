#pragma once

#include <volk.h>

namespace Vaelo {

// A zeroed Vulkan structure of the given type, chained to nothing.
template <typename T> T vulkanStruct(VkStructureType type) {
    T value = {};
    value.sType = type;
    return value;
}

} // namespace Vaelo
