#pragma once

// The working state of specialization runs, one per thread: emptied at the start of each use
// with its capacity kept, so that once a thread has run on the largest module, further runs
// allocate nothing.

#include <cstdint>
#include <vector>

#include "vaelo/spirv_optimizer.h"

namespace Vaelo {

struct SpirvOptimizer::Scratch {
    std::vector<uint32_t> inDegrees;
    std::vector<uint32_t> outDegrees;
    std::vector<SpirvResolution> resolutions;
    // Work lists, all used as stacks. Each step that can run while another one's list is in
    // use has its own.
    std::vector<uint32_t> phiDroppedValues;
    std::vector<uint32_t> branchReleasedIds;
    std::vector<uint32_t> blockLabels;
    std::vector<uint32_t> blockReleasedIds;
    // Instructions evaluated with an operand from a removed block, which must be unreachable,
    // each followed by that operand.
    std::vector<uint32_t> unsolvedUses;
    // Blocks reached from their function's entry, indexed by label id, and the walk's stack.
    std::vector<uint8_t> reachable;
    std::vector<uint32_t> reachableLabels;
};

} // namespace Vaelo
