#pragma once

// A texture pack laid out as packs are: textures in folders by area and kind, named with the
// suffixes of their maps and levels of detail, some as ".dds"; some entries found by their hash
// alone; entry paths written with and without their extension, a few with Windows separators;
// and a dozen filters of the kinds packs use. The tests load one and the benchmark scans a larger
// one.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "vaelo/replacement_database.h"

namespace Vaelo::testing {

struct RealisticPack {
    // The pack's files, relative paths with "/"; the database names each of them once.
    std::vector<std::string> files;
    ReplacementDatabase database;
};

inline std::uint64_t realisticPackHash(std::uint64_t i) {
    return (i + 1) * 0x9E3779B97F4A7C15ull;
}

inline RealisticPack makeRealisticPack(std::size_t textures, std::uint32_t seed) {
    using Op = ReplacementOperation;
    using Shift = ReplacementShift;
    static const char* const areas[] = {"castle", "field", "forest", "village", "dungeon", "ui", "effects", "sky"};
    static const char* const kinds[] = {"characters", "walls", "ground", "water", "props", "hud", "fonts", "spark"};
    static const char* const names[] = {"hero", "stone", "grass", "door", "banner", "torch", "cloud", "menu"};
    static const char* const suffixes[] = {"_diffuse", "_normal", "_lod1", "_lod2", "_font01", "", "_glow", "_mask"};
    std::mt19937 random(seed);
    const auto pick = [&random](std::size_t count) {
        return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
    };

    RealisticPack pack;
    for (std::size_t i = 0; i < textures; i++) {
        const std::string hash = hashToString(realisticPackHash(i));
        const std::string area = areas[pick(std::size(areas))];
        const std::string extension = pick(3) == 0 ? ".dds" : ".png";
        ReplacementTexture entry;
        entry.hashes.vaelo = hash;
        if (pick(8) == 0) {
            // Found by its hash alone.
            pack.files.push_back("by_hash/" + area + "/" + hash + extension);
        } else {
            const std::string stem = "textures/" + area + "/" + kinds[pick(std::size(kinds))] + "/" +
                                     names[pick(std::size(names))] + "_" + std::to_string(i) +
                                     suffixes[pick(std::size(suffixes))];
            pack.files.push_back(stem + extension);
            entry.path = pick(2) == 0 ? stem : stem + extension;
            if (pick(10) == 0) {
                std::replace(entry.path.begin(), entry.path.end(), '/', '\\');
            }
        }
        if (pick(6) == 0) {
            entry.operation = static_cast<Op>(pick(3));
        }
        if (pick(6) == 0) {
            entry.shift = static_cast<Shift>(pick(2));
        }
        pack.database.textures.push_back(std::move(entry));
    }
    pack.database.operationFilters = {
        {"*", Op::Stream},
        {"textures/ui/*", Op::Preload},
        {"*.dds", Op::Stall},
        {"*_lod?.*", Op::Stream},
        {"textures/effects/spark/*", Op::Preload},
        {"*/characters/*_diffuse.*", Op::Stall},
    };
    pack.database.shiftFilters = {
        {"*", Shift::Half},
        {"textures/ui/*", Shift::None},
        {"*_font??.*", Shift::None},
        {"*/water/*", Shift::None},
        // Split so that no "??/" reads as a trigraph.
        {"textures/?????"
         "/*",
         Shift::Half},
        {"by_hash/sky/*", Shift::None},
    };
    pack.database.buildHashIndex();
    return pack;
}

} // namespace Vaelo::testing
