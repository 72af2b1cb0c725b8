// The two passes around a specialization: the evaluation order, computed once per shader when
// it is parsed, and the compaction that makes the run's output a module again.

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "spirv_operands.h"
#include "vaelo/spirv_optimizer.h"

namespace Vaelo {

bool SpirvShader::sort() {
    const auto count = static_cast<uint32_t>(instructions.size());
    inDegrees.assign(count, 0);
    outDegrees.assign(count, 0);
    for (uint32_t u = 0; u < count; u++) {
        for (uint32_t e = instructions[u].firstEdge; e != spirvNone; e = edges[e].next) {
            inDegrees[edges[e].instruction]++;
            outDegrees[u]++;
        }
    }

    std::vector<uint32_t> remaining = inDegrees;
    std::vector<uint32_t> stack;
    for (uint32_t i = 0; i < count; i++) {
        if (remaining[i] == 0) {
            stack.push_back(i);
        }
    }
    order.clear();
    order.reserve(count);
    while (!stack.empty()) {
        const uint32_t u = stack.back();
        stack.pop_back();
        order.push_back(u);
        for (uint32_t e = instructions[u].firstEdge; e != spirvNone; e = edges[e].next) {
            if (--remaining[edges[e].instruction] == 0) {
                stack.push_back(edges[e].instruction);
            }
        }
    }
    if (order.size() < count) {
        std::fprintf(stderr, "Sorting shader failed, possibly due to a cyclic dependency in the instruction graph "
                             "(possibly from loop operations).\n");
        return false;
    }

    // An instruction's level is the length of the longest edge path that reaches it. Ordering by
    // (level, index) makes the order independent of the stack discipline above: instructions
    // come level by level, and in stream order within a level.
    std::vector<uint32_t> levels(count, 0);
    for (const uint32_t u : order) {
        for (uint32_t e = instructions[u].firstEdge; e != spirvNone; e = edges[e].next) {
            uint32_t& level = levels[edges[e].instruction];
            level = std::max(level, levels[u] + 1);
        }
    }
    std::vector<uint64_t> keys(count);
    for (uint32_t i = 0; i < count; i++) {
        keys[i] = (uint64_t(levels[i]) << 32) | i;
    }
    std::sort(keys.begin(), keys.end());
    for (uint32_t i = 0; i < count; i++) {
        order[i] = static_cast<uint32_t>(keys[i]);
    }
    return true;
}

void SpirvOptimizer::compact() {
    // Rewrites only ever shorten an instruction, so the write position never passes the read
    // position and the copy runs in place. The header, id bound included, stays as it is.
    uint32_t* out = words();
    size_t write = 5;
    for (const SpirvInstruction& instruction : shader.instructions) {
        const uint32_t first = out[instruction.wordIndex];
        const uint32_t count = spirvWordCount(first);
        if (first == spirvNone || count == 0 || (optimize && spirvIsDebugOpcode(spirvOpcode(first)))) {
            continue;
        }
        std::memmove(out + write, out + instruction.wordIndex, count * sizeof(uint32_t));
        write += count;
    }
    output.resize(write * sizeof(uint32_t));
}

} // namespace Vaelo
