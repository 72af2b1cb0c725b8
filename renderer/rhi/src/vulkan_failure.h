#pragma once

#include <cstdio>

#include <volk.h>

namespace Vaelo {

// The error-stream line of a failed Vulkan or memory-layer call: its name and the VkResult
// in hexadecimal.
inline void printVulkanFailure(const char* call, VkResult result) {
    std::fprintf(stderr, "%s failed with error code 0x%X.\n", call, static_cast<unsigned>(result));
}

} // namespace Vaelo
