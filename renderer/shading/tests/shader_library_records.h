/*
 * Pairs shader library record names with pointers to the members that hold them, so that a test
 * can loop over the records of any library object. The row order matters: the destruction test
 * walks the table backwards and expects the releases in that order. Name lists built from the
 * table are compared index by index.
 */
#pragma once

// The shader library's records by name, in member order, for the tests that walk all of them.

#include <array>

#include "vaelo/shader_library.h"

namespace Vaelo::testing {

struct RecordMember {
    const char* name;
    ShaderRecord ShaderLibrary::*record;
};

// Name and member come from one token, so they cannot drift apart; the full qualification lets
// other namespaces use the macro.
#define VAELO_RECORD(name)                                                                                             \
    ::Vaelo::testing::RecordMember {                                                                                   \
#name, &::Vaelo::ShaderLibrary::name                                                                           \
    }

// A 37th row would not compile, but a missing one leaves an entry with null pointers at the end,
// which the loops would then follow.
inline constexpr std::array<RecordMember, 36> AllShaderRecords = {
    VAELO_RECORD(bicubic),
    VAELO_RECORD(boxFilter),
    VAELO_RECORD(compose),
    VAELO_RECORD(debugVisualization),
    VAELO_RECORD(fbChangesClear),
    VAELO_RECORD(fbChangesDrawColor),
    VAELO_RECORD(fbChangesDrawDepth),
    VAELO_RECORD(fbChangesCompare),
    VAELO_RECORD(fbChangesCopy),
    VAELO_RECORD(fbReinterpret),
    VAELO_RECORD(fbWriteColor),
    VAELO_RECORD(fbWriteDepth),
    VAELO_RECORD(fbWriteDepthMS),
    VAELO_RECORD(textureFilter),
    VAELO_RECORD(histogramAverage),
    VAELO_RECORD(histogramClear),
    VAELO_RECORD(histogramSet),
    VAELO_RECORD(idle),
    VAELO_RECORD(luminanceHistogram),
    VAELO_RECORD(postProcess),
    VAELO_RECORD(rspModify),
    VAELO_RECORD(rspProcess),
    VAELO_RECORD(rspSmoothNormal),
    VAELO_RECORD(rspVertexTestZ),
    VAELO_RECORD(rspVertexTestZMS),
    VAELO_RECORD(rspWorld),
    VAELO_RECORD(rtCopyColorToDepth),
    VAELO_RECORD(rtCopyDepthToColor),
    VAELO_RECORD(rtCopyColorToDepthMS),
    VAELO_RECORD(rtCopyDepthToColorMS),
    VAELO_RECORD(textureDecode),
    VAELO_RECORD(textureCopy),
    VAELO_RECORD(textureCopyMS),
    VAELO_RECORD(videoInterfaceLinear),
    VAELO_RECORD(videoInterfaceNearest),
    VAELO_RECORD(videoInterfacePixelScaling),
};

} // namespace Vaelo::testing
