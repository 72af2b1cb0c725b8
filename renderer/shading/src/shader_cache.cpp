#include "vaelo/shader_cache.h"

namespace Vaelo {

void ShaderCache::submit(const ShaderDescription& description) {
    std::lock_guard lock(mutex);
    if (requestedHashes.insert(description.hash()).second) {
        requested.push_back(description);
    }
}

std::vector<ShaderDescription> ShaderCache::requestedDescriptions() const {
    std::lock_guard lock(mutex);
    return requested;
}

} // namespace Vaelo
