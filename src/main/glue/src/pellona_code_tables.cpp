#include "glue/game_code_tables.h"

namespace glue {
namespace {

// The game's own functions that stay untranslated on top of the name sets: library
// wrappers and controller-pak routines the runtime replaces, and two functions nothing may
// call.
constexpr const char* kIgnoredFunctions[] = {
    "qx_osVirtualToPhysical", "func_80031C4C", "func_80032D20", "func_800332DC", "func_80048F38",
    "func_80049224",          "func_80049388", "func_80049554", "func_8004960C", "func_80049950",
};

// Each replaces a `lui` whose upper half the port needs changed.
constexpr GamePatchRow kPatches[] = {
    {"func_80031164", 0x80031174, 0x3C048010},       {"func_800357B4", 0x800357E0, 0x3C108000},
    {"func_80035A44", 0x80035A68, 0x3C038000},       {"func_seg71_800E86C8", 0x800E87D8, 0x3C050056},
    {"func_seg71_800E86C8", 0x800E8964, 0x3C130056}, {"func_seg71_800EEC40", 0x800EF2DC, 0x3C0B0056},
    {"func_seg71_80115C50", 0x80115F44, 0x3C060056}, {"func_seg71_80115C50", 0x80116094, 0x3C050056},
};

// Code segments 1 to 45 (segment 0, the main code, is placed by the boot).
constexpr KnownCodeSegment kKnownCodeSegments[] = {
    {0x00156C0, 0x01000000, 0x800C8000, 0x01880}, {0x0958B70, 0x01001880, 0x802EC000, 0x094F8},
    {0x0963AE0, 0x0100AD80, 0x800CA000, 0x0A020}, {0x096AA30, 0x01014DA0, 0x80500000, 0x0140C},
    {0x09CD770, 0x010161B0, 0x800E8000, 0x41DB4}, {0x0A1F530, 0x01057F70, 0x800E2000, 0x59330},
    {0x0BAF500, 0x010B12A0, 0x802D8000, 0x018C8}, {0x0C67B90, 0x010B2B70, 0x802D8000, 0x02C60},
    {0x0C6C320, 0x010B57D0, 0x800E2000, 0x418A0}, {0x0D19000, 0x010F7070, 0x80228000, 0x05CF0},
    {0x0A01F60, 0x010FCD60, 0x80100000, 0x001E0}, {0x0930FC0, 0x010FCF40, 0x80200000, 0x13AD4},
    {0x0A9FF00, 0x01110A20, 0x80200000, 0x09C34}, {0x0B98F50, 0x0111A660, 0x80200000, 0x0A034},
    {0x0BEF710, 0x011246A0, 0x80200000, 0x114C4}, {0x0CA4170, 0x01135B70, 0x80200000, 0x0FB14},
    {0x0CAC630, 0x01145690, 0x80200000, 0x0C1F4}, {0x0D4AA30, 0x01151890, 0x80200000, 0x0AD24},
    {0x0D84B50, 0x0115C5C0, 0x80200000, 0x0B744}, {0x0D8FA80, 0x01167D10, 0x80200000, 0x10204},
    {0x0DCCED0, 0x01177F20, 0x80200000, 0x0FF24}, {0x0DD48D0, 0x01187E50, 0x80200000, 0x0C7E4},
    {0x0E671E0, 0x01194640, 0x80200000, 0x09FE4}, {0x0E6DD70, 0x0119E630, 0x80200000, 0x0CFC4},
    {0x0B82F30, 0x011AB600, 0x50000000, 0x06370}, {0x094ED20, 0x011B1970, 0x10000000, 0x017E0},
    {0x0969BB0, 0x011B3150, 0x10000000, 0x01B70}, {0x0A6FFB0, 0x011B4CC0, 0x10000000, 0x01DE0},
    {0x0A70F50, 0x011B6AA0, 0x10000000, 0x01620}, {0x0A71AC0, 0x011B80C0, 0x10000000, 0x01300},
    {0x0A724F0, 0x011B93C0, 0x10000000, 0x01AD0}, {0x0A732D0, 0x011BAE90, 0x10000000, 0x015F0},
    {0x0A73E40, 0x011BC480, 0x10000000, 0x01660}, {0x0A74970, 0x011BDAE0, 0x10000000, 0x01480},
    {0x0A754E0, 0x011BEF60, 0x10000000, 0x01640}, {0x0A83150, 0x011C05A0, 0x10000000, 0x010A0},
    {0x0AE9480, 0x011C1640, 0x10000000, 0x015A0}, {0x0B208E0, 0x011C2BE0, 0x10000000, 0x017E0},
    {0x0B33370, 0x011C43C0, 0x10000000, 0x01530}, {0x0B5C540, 0x011C58F0, 0x10000000, 0x01F50},
    {0x0C9C3F0, 0x011C7840, 0x10000000, 0x01410}, {0x0D5D080, 0x011C8C50, 0x10000000, 0x01410},
    {0x0E594D0, 0x011CA060, 0x10000000, 0x01DA0}, {0x0E78590, 0x011CBE00, 0x10000000, 0x01490},
    {0x0EBECF0, 0x011CD290, 0x10000000, 0x01400},
};

// Segment 5 ships a viewport whose x translation centres a 4:3 picture; moved to 768 it
// lines up with the widened frame, as the display-list scan does for the same viewport.
constexpr SegmentLoadFix kSegmentLoadFixes[] = {
    {0x09CD770, 0x800E8000, {0x80124648, 0x8012464A, 0x80124650, 0x80124652}, {608, 448, 608, 448}, 0x80124650, 768},
};

GameCodeTables make_pellona_tables() {
    GameCodeTables tables;
    tables.native_functions = plixo::native_function_table;
    tables.ignored_functions = kIgnoredFunctions;
    tables.patches = kPatches;
    tables.hooks = game_hook_table;
    tables.known_code_segments = kKnownCodeSegments;
    tables.segment_load_fixes = kSegmentLoadFixes;
    tables.entry_vram = 0x80031000u;
    tables.total_sections = 46;
    tables.boot.cartridge_copy_guest = 0x80300000u;
    tables.boot.cartridge_copy_physical = 0x10001000u;
    tables.boot.cartridge_copy_size = 0x100000u;
    // The 16 bytes of the copy that hold ROM offset 0x116C0, then everything from the end of
    // the boot globals up to the copy.
    tables.boot.cleared_ranges = {{{0x803106C0u, 0x803106D0u}, {0x80000400u, 0x80300000u}}};
    tables.boot.main_stream = 0x80300354u;
    tables.boot.main_destination = 0x80031000u;
    tables.boot.expected_main_size = 0x2AE10u;
    tables.boot.entry_stack_pointer = 0x803FF000u;
    tables.boot.entry_a0 = 0x116C0u;
    return tables;
}

} // namespace

const GameCodeTables& pellona_code_tables() {
    static const GameCodeTables tables = make_pellona_tables();
    return tables;
}

} // namespace glue
