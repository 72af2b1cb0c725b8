#pragma once

// Specialized raster shaders by description. The display-list side submits the description of
// every draw call at the full sync; each description is requested once, and the draws use the
// ubershader until its specialized shader exists. Submitting never blocks.

#include <cstdint>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "vaelo/shader_description.h"

namespace Vaelo {

class ShaderCache {
public:
    // Requests the specialized shader of `description` unless it was requested before.
    void submit(const ShaderDescription& description);

    // Every distinct description submitted so far, in order of submission.
    std::vector<ShaderDescription> requestedDescriptions() const;

private:
    mutable std::mutex mutex;
    // Hashes of the descriptions requested so far.
    std::unordered_set<std::uint64_t> requestedHashes;
    std::vector<ShaderDescription> requested;
};

} // namespace Vaelo
