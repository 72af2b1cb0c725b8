#pragma once

// The graphics microcodes the renderer knows. A game names its microcode only by the RDRAM
// addresses of its text and data segments, so each known build is recognised by XXH3-64 hashes
// of prefixes of both segments: one table of prefix hashes per segment, each entry listing the
// builds whose segment begins with those bytes. A build is found when a text entry and a data
// entry both list it.
//
// An entry whose hash is all ones is still to be measured: detection prints the hash and size it
// computed for that prefix, which is how a new build is added.

#include <cstdint>
#include <span>
#include <vector>

#include "vaelo/gbi.h"

namespace Vaelo {

// One known microcode build.
struct GBIInfo {
    const char* name = nullptr;
    // The family whose GBI runs it; Unsupported for builds recognised but not run.
    GBIUCode type = GBIUCode::Unsupported;
    // 0 or 1 each, indexed like `GBI::flags`: LX/LP, NoN, Rej, H.
    std::uint8_t flags[4] = {};
    bool pointLighting = false;
};

// One entry of a segment table: the builds whose segment's first `size` bytes hash to `hash`.
struct GBISegmentEntry {
    static constexpr std::uint64_t unmeasured = 0xFFFFFFFFFFFFFFFFull;

    std::uint32_t size = 0;
    std::uint64_t hash = 0;
    // In database order.
    std::vector<const GBIInfo*> infos;
};

// Every known build, in database order.
std::span<const GBIInfo> GBIInfos();
// The segment tables, sorted by size (ascending) on first use.
std::span<const GBISegmentEntry> GBITextSegments();
std::span<const GBISegmentEntry> GBIDataSegments();
// The build of that name, or null.
const GBIInfo* findGBIInfo(const char* name);

} // namespace Vaelo
