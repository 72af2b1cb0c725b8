#include "vaelo/spirv_optimizer.h"

#include <cstdio>
#include <cstring>

#include <spirv/unified1/spirv.hpp>

#include "platform/thread_exit.h"
#include "spirv_operands.h"
#include "spirv_scratch.h"

namespace Vaelo {

SpirvOptimizer::SpirvOptimizer(const SpirvShader& shader, Scratch& scratch, std::vector<uint8_t>& output, bool optimize)
    : shader(shader), inDegrees(scratch.inDegrees), outDegrees(scratch.outDegrees), resolutions(scratch.resolutions),
      output(output), optimize(optimize), scratch(scratch) {}

bool SpirvOptimizer::specialize(const SpirvShader& shader, const SpirvSpecConstant* specConstants,
                                uint32_t specConstantCount, std::vector<uint8_t>& output, bool optimize) {
    // Every "Vaelo Shader" thread runs here on the same shaders: the working arrays belong to
    // the thread and keep their capacity from run to run.
    Scratch& scratch = platform::thread_object<Scratch>();
    SpirvOptimizer run(shader, scratch, output, optimize);
    run.prepare();
    if (!run.patchSpecConstants(specConstants, specConstantCount)) {
        return false;
    }
    // Folding and dead-code removal happen only with the optimize flag; phis are trimmed
    // either way.
    if (!run.evaluate() || !run.removeUnreachableBlocks()) {
        return false;
    }
    run.removeDeadDecorations();
    if (!run.fixPhis()) {
        return false;
    }
    run.compact();
    return true;
}

void SpirvOptimizer::prepare() {
    resolutions.assign(shader.results.size(), SpirvResolution{});
    inDegrees.assign(shader.inDegrees.begin(), shader.inDegrees.end());
    outDegrees.assign(shader.outDegrees.begin(), shader.outDegrees.end());
    output.resize(shader.wordCount * sizeof(uint32_t));
    std::memcpy(output.data(), shader.words, output.size());
    // A resolved switch names the switch constant as its new selector, possibly after every
    // other use of the constant has been released: one extra use keeps it alive until then.
    if (shader.switchConstantId != spirvNone) {
        outDegrees[shader.results[shader.switchConstantId]]++;
    }
}

bool SpirvOptimizer::patchSpecConstants(const SpirvSpecConstant* specConstants, uint32_t specConstantCount) {
    uint32_t* out = words();
    for (uint32_t r = 0; r < specConstantCount; r++) {
        const SpirvSpecConstant& record = specConstants[r];
        if (record.specId >= shader.specializations.size()) {
            continue;
        }
        const SpirvSpecialization& entry = shader.specializations[record.specId];
        if (entry.constantInstruction == spirvNone) {
            continue;
        }
        const uint32_t j = shader.instructions[entry.constantInstruction].wordIndex;
        const uint32_t opcode = spirvOpcode(out[j]);
        const uint32_t count = spirvWordCount(out[j]);
        if (opcode != spv::OpSpecConstant) {
            std::fprintf(stderr, "Optimization error. Can't patch opCode %u.\n", opcode);
            return false;
        }
        if (count < 4) {
            std::fprintf(stderr, "Optimization error. Specialization constant has less words than expected.\n");
            return false;
        }
        if (record.values.size() != count - 3) {
            std::fprintf(stderr,
                         "Optimization error. Value count for specialization constant %u differs from the expected "
                         "size.\n",
                         record.specId);
            return false;
        }
        out[j] = (count << 16) | spv::OpConstant;
        std::memcpy(out + j + 3, record.values.data(), record.values.size() * sizeof(uint32_t));
        removeInstruction(entry.decorationInstruction);
    }
    return true;
}

} // namespace Vaelo
