/*
 * Identifies the graphics microcode of a task by hashing its text and data segments in RDRAM
 * against tables of known sizes and hashes, then hands out the matching command table. The
 * constructor copies the built-in segment lists plus those registered before it ran. Each segment
 * is matched to one entry, and a build record listed by both entries selects the slot in gbis.
 * Slots are filled on first use and shared by the builds of one type. The lists have to stay in
 * ascending size order, because matching hashes each segment in one forward pass.
 */
#include "vaelo/gbi_manager.h"

#include <xxhash.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

#include "vaelo/extended_commands.h"

namespace Vaelo {

namespace {

// Stable, so entries of equal size keep their order. The constructor appends registered entries
// after the built-in ones, and matchSegment lets the last match win, so a registered entry with
// the same size and hash takes precedence.
void sortBySize(std::vector<GBISegmentEntry>& entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const GBISegmentEntry& a, const GBISegmentEntry& b) { return a.size < b.size; });
}

// A console word or halfword of RDRAM (words in host order), or false when it lies outside.
bool readWord(const std::uint8_t* rdram, std::uint32_t rdramSize, std::uint32_t address, std::uint32_t& value) {
    // Widened to 64 bits because a 32-bit sum could wrap: 0xFFFFFFFE + 4 would become 2 and pass
    // the check.
    if (std::uint64_t{address} + 4 > rdramSize) {
        return false;
    }
    std::memcpy(&value, rdram + address, 4);
    return true;
}

bool readHalf(const std::uint8_t* rdram, std::uint32_t rdramSize, std::uint32_t address, std::uint32_t& value) {
    if (std::uint64_t{address} + 2 > rdramSize) {
        return false;
    }
    std::uint16_t half = 0;
    // With words in host order on a little-endian machine, the two halves of a word sit swapped.
    // The console halfword at 0x414 is therefore read from 0x416.
    std::memcpy(&half, rdram + (address ^ 2), 2);
    value = half;
    return true;
}

struct RegisteredSegments {
    std::mutex mutex;
    std::vector<GBISegmentEntry> text;
    std::vector<GBISegmentEntry> data;
};

// A function-local static is constructed on the first call, so registration works even from
// another file's static initialiser.
RegisteredSegments& registeredSegments() {
    static RegisteredSegments registered;
    return registered;
}

} // namespace

// Managers copy these lists when constructed, so a registration reaches only managers built later.
// Entries refer to their GBIInfo records by pointer; the records must outlive the managers that
// use them.
void GBIManager::registerSegments(std::vector<GBISegmentEntry> text, std::vector<GBISegmentEntry> data) {
    RegisteredSegments& registered = registeredSegments();
    std::lock_guard lock(registered.mutex);
    registered.text.insert(registered.text.end(), text.begin(), text.end());
    registered.data.insert(registered.data.end(), data.begin(), data.end());
}

void GBIManager::setupFamily(GBI& gbi, GBIUCode type) {
    switch (type) {
    case GBIUCode::F3D:
        GBI::setupF3D(gbi);
        break;
    case GBIUCode::F3DVariant3:
        GBI::setupF3DVariant3(gbi);
        break;
    case GBIUCode::F3DVariant4:
        GBI::setupF3DVariant4(gbi);
        break;
    case GBIUCode::F3DVariant5:
        GBI::setupF3DVariant5(gbi);
        break;
    case GBIUCode::F3DEX:
        GBI::setupF3DEX(gbi);
        break;
    case GBIUCode::F3DEX2:
        GBI::setupF3DEX2(gbi);
        break;
    case GBIUCode::F3DZEX2:
        GBI::setupF3DZEX2(gbi);
        break;
    case GBIUCode::S2DEX:
        GBI::setupS2DEX(gbi);
        break;
    case GBIUCode::S2DEX2:
        GBI::setupS2DEX2(gbi);
        break;
    case GBIUCode::L3DEX2:
        GBI::setupL3DEX2(gbi);
        break;
    case GBIUCode::Unsupported:
    case GBIUCode::RDP:
        break;
    }
}

GBIManager::GBIManager() {
    initExtendedCommandTable();
    const std::span<const GBISegmentEntry> text = GBITextSegments();
    const std::span<const GBISegmentEntry> data = GBIDataSegments();
    textSegments.assign(text.begin(), text.end());
    dataSegments.assign(data.begin(), data.end());
    RegisteredSegments& registered = registeredSegments();
    // Held to the end of the constructor, so text and data come from the same set of
    // registrations.
    std::lock_guard lock(registered.mutex);
    // With nothing registered the sort is skipped, which relies on the built-in tables already
    // ascending by size.
    if (!registered.text.empty() || !registered.data.empty()) {
        textSegments.insert(textSegments.end(), registered.text.begin(), registered.text.end());
        dataSegments.insert(dataSegments.end(), registered.data.begin(), registered.data.end());
        sortBySize(textSegments);
        sortBySize(dataSegments);
    }
}

// Replaces the built-in and registered entries alike. The caller may pass any order; slots already
// set up are left as they are.
void GBIManager::setSegmentTables(std::vector<GBISegmentEntry> text, std::vector<GBISegmentEntry> data) {
    textSegments = std::move(text);
    dataSegments = std::move(data);
    sortBySize(textSegments);
    sortBySize(dataSegments);
}

GBI* GBIManager::getRDPGBI() {
    GBI& gbi = gbis[static_cast<std::size_t>(GBIUCode::RDP)];
    // The type doubles as the mark that the slot has been filled.
    if (gbi.type != GBIUCode::RDP) {
        gbi.type = GBIUCode::RDP;
        GBI::setupCommonRDP(gbi, false);
    }
    return &gbi;
}

// Returns the index of the last matching entry, or -1 when none matches.
int GBIManager::matchSegment(std::span<const GBISegmentEntry> entries, const std::uint8_t* rdram,
                             std::uint32_t rdramSize, std::uint32_t segment) {
    XXH3_state_t* stream = XXH3_createState();
    XXH3_64bits_reset(stream);
    // A segment starting at or past the end of RDRAM yields 0 instead of an unsigned wrap-around.
    const std::uint64_t available = segment < rdramSize ? rdramSize - segment : 0;
    std::uint32_t hashed = 0;
    std::uint64_t hash = 0;
    int match = -1;
    // Sizes ascend, so each prefix hash extends the previous one instead of starting over.
    for (std::size_t i = 0; i < entries.size(); i++) {
        const GBISegmentEntry& entry = entries[i];
        if (entry.size > available) {
            break;
        }
        // Sizes 0x800, 0x800 and 0x1000 hash 0x800 bytes, then nothing, then 0x800 more. Taking a
        // digest leaves the stream state usable for further updates.
        if (entry.size > hashed) {
            XXH3_64bits_update(stream, rdram + segment + hashed, entry.size - hashed);
            hash = XXH3_64bits_digest(stream);
            hashed = entry.size;
        }
        // The search goes on after a hit, so a longer matching prefix replaces a shorter one.
        if (entry.hash == hash) {
            match = static_cast<int>(i);
        }
        // An entry marked unmeasured acts as a probe: it prints the hash of the segment's first
        // entry.size bytes.
        if (entry.hash == GBISegmentEntry::unmeasured) {
            std::printf("HASH: 0x%016llXULL SIZE: 0x%X\n", static_cast<unsigned long long>(hash), hashed);
        }
    }
    XXH3_freeState(stream);
    return match;
}

GBI* GBIManager::getGBIForUCode(const std::uint8_t* rdram, std::uint32_t rdramSize, std::uint32_t text,
                                std::uint32_t data) {
    const int textIndex = matchSegment(textSegments, rdram, rdramSize, text);
    const int dataIndex = matchSegment(dataSegments, rdram, rdramSize, data);
    if (textIndex < 0 || dataIndex < 0) {
        std::fprintf(stderr, "Unable to find a matching GBI in the current database. This game is not supported in "
                             "HLE.\n");
        printUCodeHints(rdram, rdramSize, data);
        return nullptr;
    }

    // The last build of the text entry that the data entry also lists.
    const std::vector<const GBIInfo*>& dataInfos = dataSegments[static_cast<std::size_t>(dataIndex)].infos;
    const GBIInfo* shared = nullptr;
    for (const GBIInfo* record : textSegments[static_cast<std::size_t>(textIndex)].infos) {
        // Records are compared by address, so both entries must point at the same GBIInfo object;
        // an equal copy does not count.
        if (std::find(dataInfos.begin(), dataInfos.end(), record) != dataInfos.end()) {
            shared = record;
        }
    }
    if (shared == nullptr) {
        std::fprintf(stderr, "Unable to find a GBI that is shared between the text and data segment. Is the GBI "
                             "database configured incorrectly?\n");
        return nullptr;
    }

    GBI& gbi = gbis[static_cast<std::size_t>(shared->type)];
    // An unsupported slot never leaves type 0, so it gets the common handlers again each time
    // (with the same result).
    if (gbi.type == GBIUCode::Unsupported) {
        gbi.type = shared->type;
        // The common handlers go in first because the family then overrides some of them: F3DEX2
        // replaces the one at 0xEF, for example.
        GBI::setupCommonRDP(gbi, true);
        setupFamily(gbi, shared->type);
    }
    // Builds with different flags share a slot: the flags follow the latest detection.
    std::copy(std::begin(shared->flags), std::end(shared->flags), std::begin(gbi.flags));
    // Written into the shared slot, so a pointer returned earlier for the same type sees the new
    // value too.
    gbi.pointLighting = shared->pointLighting;
    return &gbi;
}

void GBIManager::printUCodeHints(const std::uint8_t* rdram, std::uint32_t rdramSize, std::uint32_t data) {
    // The data segment in the console's byte order, as far as RDRAM reaches.
    char bytes[hintBytes] = {};
    // Rounded down to whole words, since the k ^ 3 below reaches to the end of a word: with 6
    // bytes left, k = 4 would read offset 7.
    const std::uint64_t available = data < rdramSize ? (rdramSize - data) & ~std::uint64_t{3} : 0;
    const std::uint32_t count = static_cast<std::uint32_t>(std::min<std::uint64_t>(hintBytes, available));
    for (std::uint32_t k = 0; k < count; k++) {
        bytes[k] = static_cast<char>(rdram[data + (k ^ 3)]);
    }

    const std::string_view copy(bytes, count);
    const std::size_t start = copy.find("RSP");
    if (start == std::string_view::npos) {
        return;
    }
    // Up to a line feed or a terminator; never past the copy.
    std::size_t end = start;
    // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and end
    // the name early.
    while (end < copy.size() && static_cast<std::uint8_t>(copy[end]) > 10) {
        end++;
    }
    const std::string_view name = copy.substr(start, end - start);
    std::fprintf(stderr, "Detected name in data: %.*s\n", static_cast<int>(name.size()), name.data());

    // The dot matters: the 2 inside "S2DEX" does not count by itself.
    const bool family2 = name.find("2.") != std::string_view::npos;
    std::uint32_t word = 0;
    std::uint32_t half = 0;
    if (family2 && name.find("F3DEX") != std::string_view::npos) {
        if (readWord(rdram, rdramSize, data + 0x410, word) && readHalf(rdram, rdramSize, data + 0x414, half)) {
            std::fprintf(stderr, "Detected text size is 0x%X\n", word + half + 1);
            // Reuses half, so the text size has to be printed before this read.
            if (readHalf(rdram, rdramSize, data + 0x380, half)) {
                std::fprintf(stderr, "Estimated data size is 0x%X\n", half);
            }
        }
    } else if (family2 && name.find("S2DEX") != std::string_view::npos) {
        if (readWord(rdram, rdramSize, data + 0x31C, word) && readHalf(rdram, rdramSize, data + 0x320, half)) {
            std::fprintf(stderr, "Detected text size is 0x%X\n", word + half + 1);
        }
    }
}

} // namespace Vaelo
