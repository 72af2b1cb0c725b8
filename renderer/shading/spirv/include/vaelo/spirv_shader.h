#pragma once

// One SPIR-V module as the specialization optimizer sees it: the instructions of a borrowed
// word stream, the dependency edges between them and the evaluation order they allow. A
// shader is parsed once and only read afterwards, so any number of threads may specialize it
// at the same time.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vaelo/spirv_opcodes.h"

namespace Vaelo {

struct SpirvInstruction {
    uint32_t wordIndex = 0;         // index in `words` of the instruction's first word
    uint32_t firstEdge = spirvNone; // newest edge starting here
};

// One node of an edge list: the edge ends at `instruction`.
struct SpirvEdge {
    uint32_t instruction = spirvNone;
    uint32_t next = spirvNone;
};

// The constant a SpecId decoration names and the decoration itself; both none when no
// decoration carries the SpecId.
struct SpirvSpecialization {
    uint32_t constantInstruction = spirvNone;
    uint32_t decorationInstruction = spirvNone;
};

struct SpirvShader {
    // SpecIds are small dense numbers; the table is indexed by them, so a bound keeps a
    // corrupt module from asking for gigabytes.
    static constexpr uint32_t maxSpecId = 4096;
    // The largest id bound a SPIR-V module may declare.
    static constexpr uint32_t maxIdBound = 0x3FFFFF;

    const uint32_t* words = nullptr; // borrowed: must outlive the parsed state unchanged
    size_t wordCount = 0;
    std::vector<SpirvInstruction> instructions;
    // An edge A to B means that B comes after A in the evaluation order. For an OpLabel the
    // in-degree counts the references of branch and merge instructions; for a result the
    // out-degree counts its uses.
    std::vector<uint32_t> inDegrees;
    std::vector<uint32_t> outDegrees;
    std::vector<uint32_t> order;
    std::vector<uint32_t> results;                    // id -> defining instruction, spirvNone when undefined
    std::vector<SpirvSpecialization> specializations; // indexed by SpecId
    std::vector<uint32_t> decorations;                // OpDecorate and OpMemberDecorate
    std::vector<uint32_t> phis;
    std::vector<SpirvEdge> edges;
    // The first integer OpConstant in stream order: a resolved OpSwitch takes it as its
    // selector, since a switch needs one and the optimizer adds no new constants.
    uint32_t switchConstantId = spirvNone;

    SpirvShader() = default;
    // Parses at once; a failure is reported on standard error only.
    SpirvShader(const uint32_t* data, size_t byteSize);

    // Returns false after one message on standard error; the shader must then not be
    // specialized.
    bool parse(const uint32_t* data, size_t byteSize);
    void clear();

private:
    bool parseWords(const uint32_t* data, size_t byteSize);
    bool analyze();
    bool sort();
    void addEdge(uint32_t from, uint32_t to);
    bool checkOperandId(uint32_t id, const char* invalidMessage) const;
    bool switchSelectorFitsOneWord(uint32_t wordIndex) const;
};

} // namespace Vaelo
