#pragma once

// Specialization of a parsed SPIR-V module: the given values are written into its
// specialization constants and, when asked, whatever became constant is folded, code that can
// no longer run is removed and debug names are dropped; the surviving instructions are written
// out as a new module. Runs on any number of threads at once over the same shader: the shader
// is only read and all working state belongs to the calling thread.

#include <cstdint>
#include <vector>

#include "vaelo/spirv_shader.h"

namespace Vaelo {

// One value for the constant decorated with `specId`, in SPIR-V word order (low-order word
// first for constants wider than 32 bits).
struct SpirvSpecConstant {
    uint32_t specId = 0;
    std::vector<uint32_t> values;
};

enum class SpirvResolutionState : uint32_t {
    Unsolved = 0, // not evaluated yet
    Constant = 1, // a known 32-bit value
    Variable = 2, // only the running shader knows the value
};

struct SpirvResolution {
    SpirvResolutionState state = SpirvResolutionState::Unsolved;
    uint32_t value = 0;
};

class SpirvOptimizer {
public:
    // `shader` must have parsed successfully. Returns true when `output` holds the specialized
    // module (little-endian words). Returns false after one message on standard error; the
    // output is then no valid module. SpecIds the module does not declare are passed over.
    static bool specialize(const SpirvShader& shader, const SpirvSpecConstant* specConstants,
                           uint32_t specConstantCount, std::vector<uint8_t>& output, bool optimize);

private:
    struct Scratch;

    SpirvOptimizer(const SpirvShader& shader, Scratch& scratch, std::vector<uint8_t>& output, bool optimize);

    void prepare();
    bool patchSpecConstants(const SpirvSpecConstant* specConstants, uint32_t specConstantCount);
    bool evaluate();
    bool removeUnreachableBlocks();
    void removeDeadDecorations();
    bool fixPhis();
    void compact();

    void evaluateResult(uint32_t resultId);
    void resolveBranch(uint32_t instructionIndex);
    bool fixPhi(uint32_t instructionIndex);
    void releaseBlock(uint32_t labelId);
    // Removes the block from its label to its terminator and lists the ids it used in
    // `released` and, when given, the labels it branched to in `labels`.
    void removeBlock(uint32_t labelIndex, std::vector<uint32_t>* labels, std::vector<uint32_t>& released);
    void releaseIds(std::vector<uint32_t>& ids);
    void removeInstruction(uint32_t instructionIndex);

    // The output is the working copy of the module: instructions keep their word positions
    // until the compaction, and a removed instruction reads spirvNone in its first word.
    uint32_t* words() { return reinterpret_cast<uint32_t*>(output.data()); }
    uint32_t firstWord(uint32_t instructionIndex) { return words()[shader.instructions[instructionIndex].wordIndex]; }
    bool isRemoved(uint32_t instructionIndex) { return firstWord(instructionIndex) == spirvNone; }

    const SpirvShader& shader;
    std::vector<uint32_t>& inDegrees;
    std::vector<uint32_t>& outDegrees;
    std::vector<SpirvResolution>& resolutions;
    std::vector<uint8_t>& output;
    bool optimize;
    Scratch& scratch;
};

} // namespace Vaelo
