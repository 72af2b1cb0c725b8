#include "vaelo/shader_chain.h"

#include <cstdlib>
#include <mutex>

namespace Vaelo {
namespace {

// The present thread reads the preset while the Gfx Thread may change it.
struct PresetPath {
    std::mutex mutex;
    std::string path;
    bool fixedByEnvironment = false;

    PresetPath() {
        if (const char* fixed = std::getenv("QX_SHADER")) {
            path = fixed;
            fixedByEnvironment = true;
        }
    }
};

PresetPath& presetPath() {
    static PresetPath preset;
    return preset;
}

} // namespace

void ShaderChain::setPresetPath(const std::string& path) {
    PresetPath& preset = presetPath();
    std::lock_guard lock(preset.mutex);
    if (!preset.fixedByEnvironment) {
        preset.path = path;
    }
}

std::string ShaderChain::getPresetPath() {
    PresetPath& preset = presetPath();
    std::lock_guard lock(preset.mutex);
    return preset.path;
}

} // namespace Vaelo
