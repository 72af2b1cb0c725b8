#pragma once

// The post-processing shader preset drawn over every presented frame (CRT looks and the
// like). The host chooses it from its graphics settings; the environment variable QX_SHADER
// fixes one for the whole run, and then the host's choice is ignored.

#include <string>

namespace Vaelo {

struct ShaderChain {
    // Makes `path` (relative to the current folder; empty for none) the preset, unless
    // QX_SHADER fixed it.
    static void setPresetPath(const std::string& path);
    static std::string getPresetPath();
};

} // namespace Vaelo
