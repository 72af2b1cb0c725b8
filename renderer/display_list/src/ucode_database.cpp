/*
 * Holds the table of known microcode builds, with their type and feature flags, and two smaller
 * tables that tie measured text and data prefixes to those builds. The prefix tables store
 * pointers into the build table, resolved by name through findGBIInfo, so the names are the link
 * between them. Asking for either prefix table builds and sorts both on the first call; later
 * calls hand out views of the same storage. Nothing is copied for the caller, and the views and
 * pointers refer to static data.
 */
#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "vaelo/ucode_database.h"

namespace Vaelo {

namespace {

using U = GBIUCode;

// Flag sets, in the order LX/LP, NoN, Rej, H.
constexpr GBIInfo info(const char* name, GBIUCode type, bool lx = false, bool non = false, bool rej = false,
                       bool h = false, bool pointLighting = false) {
    // Flags default to off, so a row that gives just a name and a type describes a plain build.
    // They come from the arguments and are not parsed from the name: a row whose name contains NoN
    // still has to pass the flag or use a helper that does.
    GBIInfo record;
    record.name = name;
    record.type = type;
    // The position in the array is the meaning of the flag, so the order here must agree with the
    // code that reads it. The 2.08H row passes false, true, false, true and gets 0, 1, 0, 1. Point
    // lighting is kept in a field of its own outside this array.
    record.flags[0] = lx ? 1 : 0;
    record.flags[1] = non ? 1 : 0;
    record.flags[2] = rej ? 1 : 0;
    record.flags[3] = h ? 1 : 0;
    record.pointLighting = pointLighting;
    return record;
}
// Sets flags[1] alone. This and the next four helpers cover the common combinations; rows that
// need H or point lighting call info directly.
constexpr GBIInfo nonInfo(const char* name, GBIUCode type) {
    return info(name, type, false, true);
}
// Sets flags[0] alone; it serves the LX names without Rej or NoN.
constexpr GBIInfo lxInfo(const char* name, GBIUCode type) {
    return info(name, type, true);
}
// Gives flags 1, 0, 1, 0, for both the LX and the LP builds with Rej, which share the first flag.
constexpr GBIInfo lxRejInfo(const char* name, GBIUCode type) {
    return info(name, type, true, false, true);
}
// Gives flags 1, 1, 0, 0.
constexpr GBIInfo lxNonInfo(const char* name, GBIUCode type) {
    return info(name, type, true, true);
}
// Gives flags 0, 0, 1, 0: Rej without the LX/LP flag.
constexpr GBIInfo rejInfo(const char* name, GBIUCode type) {
    return info(name, type, false, false, true);
}

// Builds found only in one product carry a neutral label instead of the product's name.
const std::array<GBIInfo, 110> infos = {
    // F3D.
    info("2.0D, 04-01-96 (F3D SDK 2.0E)", U::F3D),
    info("2.0D, 04-01-96 (F3D SDK 2.0F)", U::F3D),
    info("2.0G, 09-30-96 (F3D SDK Unknown)", U::F3D),
    info("2.0H, 02-12-97 (F3D SDK Unknown)", U::F3D),
    info("2.0D, 04-01-96 (F3D.fifo SDK 2.0E)", U::F3D),
    nonInfo("2.0D, 04-01-96 (F3D.NoN SDK 2.0E)", U::F3D),
    nonInfo("2.0G, 09-30-96 (F3D.NoN SDK Unknown)", U::F3D),
    nonInfo("2.0D, 04-01-96 (F3D.NoN.fifo SDK 2.0E)", U::F3D),
    info("2.0D, 04-01-96 (F3D.fifo SDK 2.0F)", U::F3D),
    info("F3D 2.0D, 04-01-96 (label row 1)", U::F3D),
    info("F3D.fifo 2.0D, 04-01-96 (label row 2)", U::F3D),
    info("F3D.fifo 2.0H, 02-12-97 (label row 3)", U::F3D),
    info("F3D 2.0G, 09-30-96 (label row 4)", U::F3D),
    info("F3D 2.0D, 04-01-96 (label row 5)", U::F3D),
    // The three F3D variants.
    info("SW Version: 2.0G, 09-30-96 (label row 6)", U::F3DVariant3),
    info("SW Version: Unknown (label row 7)", U::F3DVariant4),
    info("SW Version: 2.0D, 04-01-96 (label row 8)", U::F3DVariant5),
    // F3DEX.
    info("F3DEX 0.95", U::F3DEX),
    lxInfo("F3DLX 0.95", U::F3DEX),
    info("F3DEX 0.96", U::F3DEX),
    info("F3DEX 1.00", U::F3DEX),
    lxRejInfo("F3DLP 0.96.Rej", U::F3DEX),
    info("F3DEX 1.21", U::F3DEX),
    info("F3DEX 1.23 (Variant)", U::F3DEX),
    info("F3DEX 1.21 (Variant)", U::F3DEX),
    lxInfo("F3DLX 1.21", U::F3DEX),
    lxInfo("F3DLX 1.23 (Variant)", U::F3DEX),
    lxRejInfo("F3DLX 1.21.Rej", U::F3DEX),
    lxRejInfo("F3DLP 1.21.Rej", U::F3DEX),
    lxInfo("F3DLX 1.22", U::F3DEX),
    info("F3DEX 1.23", U::F3DEX),
    lxInfo("F3DLX 1.23", U::F3DEX),
    lxRejInfo("F3DLX 1.23.Rej", U::F3DEX),
    lxRejInfo("F3DLX 1.23.Rej (Variant)", U::F3DEX),
    lxRejInfo("F3DLP 1.23.Rej", U::F3DEX),
    nonInfo("F3DEX.NoN 0.96", U::F3DEX),
    nonInfo("F3DEX.NoN 1.00", U::F3DEX),
    lxNonInfo("F3DLX.NoN 1.00", U::F3DEX),
    nonInfo("F3DEX.NoN 1.21", U::F3DEX),
    nonInfo("F3DEX.NoN 1.22", U::F3DEX),
    nonInfo("F3DEX.NoN 1.23 (Variant)", U::F3DEX),
    nonInfo("F3DEX.NoN 1.21 (Variant)", U::F3DEX),
    lxNonInfo("F3DLX.NoN 1.21", U::F3DEX),
    lxNonInfo("F3DLX.NoN 1.23 (Variant)", U::F3DEX),
    nonInfo("F3DEX.NoN 1.22 (Variant)", U::F3DEX),
    nonInfo("F3DEX.NoN 1.23", U::F3DEX),
    lxNonInfo("F3DLX.NoN 1.23", U::F3DEX),
    // F3DEX2.
    info("F3DEX2.fifo 2.03", U::F3DEX2),
    lxRejInfo("F3DLX2.fifo 2.03.Rej", U::F3DEX2),
    info("F3DEX2.fifo 2.04", U::F3DEX2),
    info("F3DEX2.fifo 2.04H", U::F3DEX2, false, false, false, true),
    info("F3DEX2.fifo 2.05", U::F3DEX2),
    rejInfo("F3DEX2.fifo 2.05.Rej", U::F3DEX2),
    rejInfo("F3DEX2.fifo 2.06.Rej", U::F3DEX2),
    lxRejInfo("F3DLX2.fifo 2.05.Rej", U::F3DEX2),
    lxRejInfo("F3DLX2.fifo 2.06.Rej", U::F3DEX2),
    info("F3DEX2.fifo 2.06", U::F3DEX2),
    info("F3DEX2.fifo 2.07", U::F3DEX2),
    info("F3DEX2.fifo 2.08", U::F3DEX2),
    rejInfo("F3DEX2.fifo 2.08.Rej", U::F3DEX2),
    lxRejInfo("F3DLX2.fifo 2.08.Rej", U::F3DEX2),
    info("F3DEX2.fifo 2.08 (POSLIGHT)", U::F3DEX2, false, false, false, false, true),
    info("F3DEX2.xbus 2.05", U::F3DEX2),
    info("F3DEX2.xbus 2.07", U::F3DEX2),
    lxRejInfo("F3DLX2.xbus 2.07.Rej", U::F3DEX2),
    info("F3DEX2.xbus 2.08", U::F3DEX2),
    lxRejInfo("F3DLX2.xbus 2.08.Rej", U::F3DEX2),
    nonInfo("F3DEX2.NoN.fifo 2.03", U::F3DEX2),
    nonInfo("F3DEX2.NoN.fifo 2.04", U::F3DEX2),
    nonInfo("F3DEX2.NoN.fifo 2.05", U::F3DEX2),
    nonInfo("F3DEX2.NoN.fifo 2.06", U::F3DEX2),
    nonInfo("F3DEX2.NoN.fifo 2.07", U::F3DEX2),
    nonInfo("F3DEX2.NoN.fifo 2.08", U::F3DEX2),
    info("F3DEX2.NoN.fifo 2.08H", U::F3DEX2, false, true, false, true),
    nonInfo("F3DEX2.NoN.xbus 2.06", U::F3DEX2),
    nonInfo("F3DEX2.NoN.xbus 2.08", U::F3DEX2),
    // F3DZEX2.
    nonInfo("F3DZEX2.NoN.fifo 2.06H", U::F3DZEX2),
    info("F3DZEX2.NoN.fifo 2.08I", U::F3DZEX2, false, true, false, false, true),
    info("F3DZEX2.NoN.fifo 2.08J", U::F3DZEX2, false, true, false, false, true),
    // S2DEX and S2DEX2.
    info("S2DEX 1.03", U::S2DEX),
    info("S2DEX 1.05", U::S2DEX),
    info("S2DEX 1.06", U::S2DEX),
    info("S2DEX 1.07", U::S2DEX),
    info("S2DEX2.fifo 2.04", U::S2DEX2),
    info("S2DEX2.fifo 2.05", U::S2DEX2),
    info("S2DEX2.fifo 2.06", U::S2DEX2),
    info("S2DEX2.fifo 2.07", U::S2DEX2),
    info("S2DEX2.fifo 2.05 [Safe]", U::S2DEX2),
    info("S2DEX2.fifo 2.08", U::S2DEX2),
    info("S2DEX2.xbus 2.06", U::S2DEX2),
    info("S2DEX2.xbus 2.08", U::S2DEX2),
    // L3DEX2.
    info("L3DEX2.fifo 2.05", U::L3DEX2),
    info("L3DEX2.fifo 2.08", U::L3DEX2),
    // Recognised, not run.
    nonInfo("2.0D, 04-01-96 (F3D.NoN SDK Unknown)", U::Unsupported),
    info("F3DTEX/A 1.23", U::Unsupported),
    lxRejInfo("F3DFLX2.fifo 2.03F.ReJ", U::Unsupported),
    info("F3DAM2.fifo 2.05", U::Unsupported),
    info("2.0H, 02-12-97 (S2D)", U::Unsupported),
    info("2.0H, 02-12-97 (S2D Variant)", U::Unsupported),
    info("2.0H, 02-12-97 (S2D.fifo)", U::Unsupported),
    info("2.0H, 02-12-97 (S2D.fifo Variant)", U::Unsupported),
    info("L3DEX 1.00", U::Unsupported),
    info("L3DEX 1.21", U::Unsupported),
    info("L3DEX 1.23 (Variant)", U::Unsupported),
    info("L3DEX 1.23", U::Unsupported),
    info("ZSortp 0.33", U::Unsupported),
    info("F3DEX2.fifo 2.08 (label row 9)", U::Unsupported),
    nonInfo("F3DEX2.NoN.fifo 2.05 (label row 10)", U::Unsupported),
    info("L3D 2.0D, 04-01-96 (label row 11)", U::Unsupported),
    info("L3DEX2.fifo 2.05 (label row 12)", U::Unsupported),
};

// Turns names into pointers to their rows in infos, in the order given. The pointers stay usable
// because infos is a fixed array that is not resized or moved.
std::vector<const GBIInfo*> named(std::initializer_list<const char*> names) {
    std::vector<const GBIInfo*> records;
    for (const char* name : names) {
        // The lookup result is stored unchecked, so a name must match its row letter for letter; a
        // misspelt one would put a null pointer into the list.
        records.push_back(findGBIInfo(name));
    }
    return records;
}

// The measured prefixes. A build is listed under the prefix sizes its segments were measured
// at; the remaining builds of the list above are recognised once their prefixes are measured
// and added here.
std::vector<GBISegmentEntry> makeTextSegments() {
    // One entry may list several builds, because their prefixes are the same: the 0x1400 entry
    // alone cannot tell its three F3D builds apart. Rows can be added in any order, as
    // segmentTables sorts them.
    return {
        {0x1408, 0x9C0926F5E466BE70ull, named({"2.0D, 04-01-96 (F3D SDK 2.0E)"})},
        {0x1400, 0x34EAA6E921BCF1B2ull,
         named({"2.0D, 04-01-96 (F3D SDK 2.0F)", "2.0G, 09-30-96 (F3D SDK Unknown)",
                "2.0H, 02-12-97 (F3D SDK Unknown)"})},
        {0x1390, 0x4C12DAE0534D7135ull, named({"F3DEX2.NoN.fifo 2.08"})},
        {0x1630, 0x4588323F6F7E7720ull, named({"F3DEX2.fifo 2.08 (POSLIGHT)"})},
        {0x18C0, 0x7F6DEA6A33FF67BDull, named({"S2DEX2.fifo 2.05", "S2DEX2.fifo 2.06", "S2DEX2.fifo 2.07"})},
    };
}

std::vector<GBISegmentEntry> makeDataSegments() {
    // A build may appear here, in the text table or in both. The text entry for S2DEX2.fifo lists
    // 2.05, 2.06 and 2.07 while the data entry lists 2.06, so that is the one build the two have
    // in common.
    return {
        {0x800, 0xEEB10D73400213B3ull, named({"2.0D, 04-01-96 (F3D SDK 2.0E)"})},
        {0x800, 0x4B5FDED20C137EC1ull, named({"F3DEX 1.21", "F3DEX 1.21 (Variant)"})},
        {0x420, 0x3BE3FAD9073FEB78ull, named({"F3DEX2.NoN.fifo 2.08"})},
        {0x390, 0x507670688A6E0671ull, named({"S2DEX2.fifo 2.06"})},
    };
}

// Keeps both tables in one object so that a single static initialisation completes them together.
struct SegmentTables {
    std::vector<GBISegmentEntry> text;
    std::vector<GBISegmentEntry> data;
};

// Built on first use and sorted once; never changed afterwards.
const SegmentTables& segmentTables() {
    // Initialisation of a local static runs once even when several threads arrive together, and
    // the lambda lets the tables be sorted before they become const. The spans given out below
    // point into these vectors, so their contents must stay as they are after this.
    static const SegmentTables tables = [] {
        SegmentTables built{makeTextSegments(), makeDataSegments()};
        // Compares sizes alone, so entries of equal size count as ties.
        const auto bySize = [](const GBISegmentEntry& a, const GBISegmentEntry& b) { return a.size < b.size; };
        // The text sizes end up as 0x1390, 0x1400, 0x1408, 0x1630, 0x18C0. Stability matters in
        // the data table, where two entries have size 0x800 and keep their written order.
        std::stable_sort(built.text.begin(), built.text.end(), bySize);
        std::stable_sort(built.data.begin(), built.data.end(), bySize);
        return built;
    }();
    return tables;
}

} // namespace

std::span<const GBIInfo> GBIInfos() {
    // The view follows the order of the rows above and includes those typed Unsupported.
    return infos;
}

std::span<const GBISegmentEntry> GBITextSegments() {
    // The first call through here or GBIDataSegments pays for building both tables.
    return segmentTables().text;
}

std::span<const GBISegmentEntry> GBIDataSegments() {
    return segmentTables().data;
}

// A linear search by exact, case-sensitive name; the first match wins, and an unknown name gives
// null. The argument must be a valid C string, since strcmp reads it. The result points into the
// table itself, so the caller does not own it.
const GBIInfo* findGBIInfo(const char* name) {
    for (const GBIInfo& record : infos) {
        // Reads the name of each record it passes, so the array length of 110 must equal the
        // number of rows: a shorter list would leave default records at the end.
        if (std::strcmp(record.name, name) == 0) {
            return &record;
        }
    }
    return nullptr;
}

} // namespace Vaelo
