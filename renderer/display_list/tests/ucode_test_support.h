#pragma once

// Synthetic microcodes for detection: seeded pseudo-random text and data segments written into
// an RDRAM image, and the database entries that name a build for them, hashed exactly as
// detection hashes RDRAM (XXH3-64 of the bytes as stored). Tests inject the entries through
// `GBIManager::setSegmentTables`, so no real microcode is needed.

#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstdint>
#include <random>
#include <vector>

#include "vaelo/gbi_manager.h"
#include "vaelo/testing/rdram_image.h"
#include "vaelo/ucode_database.h"

namespace Vaelo::testing {

struct SyntheticUCode {
    std::uint32_t text = 0;
    std::uint32_t data = 0;
    GBISegmentEntry textEntry;
    GBISegmentEntry dataEntry;
};

// Segments of `textSize` and `dataSize` bytes at physical `text` and `data`, different for
// every seed; both entries list the build named `build` of the database.
inline SyntheticUCode writeSyntheticUCode(RDRAMImage& rdram, std::uint32_t text, std::uint32_t data, const char* build,
                                          std::uint32_t seed, std::uint32_t textSize = 0x1000,
                                          std::uint32_t dataSize = 0x800) {
    std::mt19937 random(seed);
    for (std::uint32_t offset = 0; offset < textSize; offset += 4) {
        rdram.writeWord(text + offset, static_cast<std::uint32_t>(random()));
    }
    for (std::uint32_t offset = 0; offset < dataSize; offset += 4) {
        rdram.writeWord(data + offset, static_cast<std::uint32_t>(random()));
    }
    const GBIInfo* info = findGBIInfo(build);
    EXPECT_NE(info, nullptr) << build;
    SyntheticUCode made;
    made.text = text;
    made.data = data;
    made.textEntry = {textSize, XXH3_64bits(rdram.data() + text, textSize), {info}};
    made.dataEntry = {dataSize, XXH3_64bits(rdram.data() + data, dataSize), {info}};
    return made;
}

// Makes `manager` know exactly these microcodes.
inline void useSyntheticDatabase(GBIManager& manager, const std::vector<SyntheticUCode>& ucodes) {
    std::vector<GBISegmentEntry> text;
    std::vector<GBISegmentEntry> data;
    for (const SyntheticUCode& ucode : ucodes) {
        text.push_back(ucode.textEntry);
        data.push_back(ucode.dataEntry);
    }
    manager.setSegmentTables(std::move(text), std::move(data));
}

} // namespace Vaelo::testing
