/*
 * Compares each microcode family's set-up with a hand-written expectation: the handler for every
 * command byte, the constants and the reset hooks. Expected tables are maps from byte to handler
 * built in layers, with commonRDP giving the RDP part, withEntries laying a family's commands over
 * it, and families pairing each result with its set-up function. A byte missing from the map must
 * have a null handler, so a stray entry fails as surely as a missing one. Further tests cover the
 * raw RDP table, the slot for recognised builds that no family runs, and the reset hooks, called
 * directly on state that was changed first.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "rdp_test_support.h"
#include "rsp_test_support.h"
#include "ucode_test_support.h"
#include "vaelo/f3d_commands.h"
#include "vaelo/f3dex2_commands.h"
#include "vaelo/gbi.h"
#include "vaelo/gbi_manager.h"
#include "vaelo/rdp_commands.h"
#include "vaelo/s2dex_commands.h"

namespace Vaelo {
namespace {

using Table = std::map<std::uint8_t, GBIFunction>;

// The tables as the microcodes define them, written out here independently of the set-ups.
// "Ignored" commands run the empty `gbiNoop`.
Table commonRDP() {
    // Byte 0x00 does nothing here; families with their own no-op, such as F3D with gbiSpNoop,
    // replace this entry through withEntries.
    Table table{{0x00, gbiNoop}};
    for (std::uint8_t id = 0x24; id <= 0x3F; id++) {
        // RDP ids sit 0xC0 higher in a microcode's table: id 0x24 lands on byte 0xE4 and id 0x3F
        // on 0xFF, so the sum still fits the byte. An id without a handler gets no entry, which
        // the tests read as null.
        if (const GBIFunction handler = testing::rdpHandler(id, false)) {
            table[static_cast<std::uint8_t>(id + 0xC0)] = handler;
        }
    }
    return table;
}

// Takes the base by value, so one base can serve several families without their overrides mixing.
// An entry for a byte already present wins, and a null handler stays in the map as an explicit way
// to clear an inherited command.
Table withEntries(Table table, const Table& entries) {
    for (const auto& [byte, handler] : entries) {
        table[byte] = handler;
    }
    return table;
}

// Base for F3D itself, its three variants and F3DEX, which override single bytes. A change here
// therefore shifts the expectation of all five.
const Table f3dEntries = {
    {0x00, gbiSpNoop},           {0x01, gbiMatrixF3D},
    {0x03, gbiMoveMemF3D},       {0x04, gbiVertexF3D},
    {0x06, gbiDisplayList},      {0x09, gbiNoop},
    {0xB3, gbiRDPHalf2},         {0xB4, gbiRDPHalf1},
    {0xB5, gbiQuadF3D},          {0xB6, gbiClearGeometryMode},
    {0xB7, gbiSetGeometryMode},  {0xB8, gbiEndDisplayList},
    {0xB9, gbiSetOtherModeLF3D}, {0xBA, gbiSetOtherModeHF3D},
    {0xBB, gbiTextureF3D},       {0xBC, gbiMoveWordF3D},
    {0xBD, gbiPopMatrixF3D},     {0xBE, gbiNoop},
    {0xBF, gbiTriangleF3D},      {0xC0, gbiNoop},
    {0xFD, gbiSetTextureImage},  {0xFE, gbiSetDepthImage},
    {0xFF, gbiSetColorImage},
};

// Shared by F3DEX2, F3DZEX2 and L3DEX2; the last two each replace one byte. There is no entry for
// 0x00, so commonRDP's gbiNoop stays there and gbiSpNoop sits at 0xE0 instead.
const Table f3dex2Entries = {
    {0x01, gbiVertexF3DEX2},
    {0x02, gbiModifyVertex},
    {0x03, gbiNoop},
    {0x04, gbiBranchZ},
    {0x05, gbiTriangleF3DEX2},
    {0x06, gbiTriangle2F3DEX2},
    {0x07, gbiQuadF3DEX2},
    {0x08, gbiNoop},
    {0xD5, gbiSpecial1},
    {0xD6, gbiNoop},
    {0xD7, gbiTextureF3DEX2},
    {0xD8, gbiPopMatrixF3DEX2},
    {0xD9, gbiGeometryMode},
    {0xDA, gbiMatrixF3DEX2},
    {0xDB, gbiMoveWordF3DEX2},
    {0xDC, gbiMoveMemF3DEX2},
    {0xDD, gbiLoadUCode},
    {0xDE, gbiDisplayList},
    {0xDF, gbiEndDisplayList},
    {0xE0, gbiSpNoop},
    {0xE1, gbiRDPHalf1},
    {0xE2, gbiSetOtherModeLF3DEX2},
    {0xE3, gbiSetOtherModeHF3DEX2},
    {0xEF, gbiSetOtherMode},
    {0xF1, gbiRDPHalf2},
    {0xFD, gbiSetTextureImage},
    {0xFE, gbiSetDepthImage},
    {0xFF, gbiSetColorImage},
};

// One row of the expectation. A null taskStart or loadUCode means the family must leave that hook
// unset, and f3dexNumbering picks which of the two lists of constants applies.
struct Family {
    GBIUCode type;
    void (*setup)(GBI&);
    Table table;
    GBIResetFunction taskStart;
    GBIResetFunction loadUCode;
    bool f3dexNumbering;
};

std::vector<Family> families() {
    const Table f3d = withEntries(commonRDP(), f3dEntries);
    const Table f3dex2 = withEntries(commonRDP(), f3dex2Entries);
    // Both RDP half commands lie one byte lower than in F3D: gbiRDPHalf1 moves from 0xB4 to 0xB3
    // and gbiRDPHalf2 from 0xB3 to 0xB2. The null at 0xB4 is needed because the F3D base would
    // otherwise still expect gbiRDPHalf1 there.
    const Table variant5 = withEntries(f3d, {{0x04, gbiVertexVariant5},
                                             {0xB1, gbiTriangle2Variant5},
                                             {0xB2, gbiRDPHalf2},
                                             {0xB3, gbiRDPHalf1},
                                             {0xB4, nullptr},
                                             {0xB5, gbiQuadVariant5},
                                             {0xBF, gbiTriangleVariant5}});
    // Starts from the RDP commands and not from f3d, so F3D's vertex, matrix and triangle bytes
    // must be null in this family. The entry at 0xE4 replaces the RDP's own handler for that byte.
    const Table s2dex = withEntries(commonRDP(), {{0x00, gbiSpNoop},
                                                  {0x01, gbiBackground1Cycle},
                                                  {0x02, gbiBackgroundCopy},
                                                  {0x06, gbiDisplayList},
                                                  {0xAF, gbiLoadUCode},
                                                  {0xB1, gbiObjectRenderMode},
                                                  {0xB3, gbiRDPHalf2},
                                                  {0xB4, gbiRDPHalf1},
                                                  {0xB8, gbiEndDisplayList},
                                                  {0xB9, gbiSetOtherModeLF3D},
                                                  {0xBA, gbiSetOtherModeHF3D},
                                                  {0xBC, gbiMoveWordS2DEX},
                                                  {0xC1, gbiObjectLoadTexture},
                                                  {0xC2, gbiObjectLoadTexture},
                                                  {0xC3, gbiObjectLoadTexture},
                                                  {0xC4, gbiObjectLoadTexture},
                                                  {0xE4, gbiTextureRectangleS2DEX},
                                                  {0xFD, gbiSetTextureImage},
                                                  {0xFE, gbiSetDepthImage},
                                                  {0xFF, gbiSetColorImage}});
    const Table s2dex2 = withEntries(commonRDP(), {{0x05, gbiObjectLoadTexture},
                                                   {0x06, gbiObjectLoadTexture},
                                                   {0x07, gbiObjectLoadTexture},
                                                   {0x08, gbiObjectLoadTexture},
                                                   {0x09, gbiBackground1Cycle},
                                                   {0x0A, gbiBackgroundCopy},
                                                   {0x0B, gbiObjectRenderMode},
                                                   {0xDB, gbiMoveWordS2DEX2},
                                                   {0xDD, gbiLoadUCode},
                                                   {0xDE, gbiDisplayList},
                                                   {0xDF, gbiEndDisplayList},
                                                   {0xE0, gbiSpNoop},
                                                   {0xE1, gbiRDPHalf1},
                                                   {0xE2, gbiSetOtherModeLF3DEX2},
                                                   {0xE3, gbiSetOtherModeHF3DEX2},
                                                   {0xE4, gbiTextureRectangleS2DEX2},
                                                   {0xEF, gbiSetOtherMode},
                                                   {0xF1, gbiRDPHalf2},
                                                   {0xFD, gbiSetTextureImage},
                                                   {0xFE, gbiSetDepthImage},
                                                   {0xFF, gbiSetColorImage}});
    // The hooks differ even between related families: F3DEX runs gbiResetF3D at task start and
    // again on a microcode load, F3D only at task start, and F3DEX2 has neither.
    return {
        {GBIUCode::F3D, GBI::setupF3D, f3d, gbiResetF3D, nullptr, false},
        {GBIUCode::F3DVariant3, GBI::setupF3DVariant3, withEntries(f3d, {{0xB1, gbiTriangle4}, {0xBD, gbiMoveWordF3D}}),
         gbiResetF3D, nullptr, false},
        {GBIUCode::F3DVariant4, GBI::setupF3DVariant4,
         withEntries(f3d, {{0x04, gbiVertexVariant4}, {0x07, gbiSetVertexColorBase}, {0xB1, gbiTriangle4}}),
         gbiResetF3D, nullptr, false},
        {GBIUCode::F3DVariant5, GBI::setupF3DVariant5, variant5, gbiResetF3D, nullptr, false},
        {GBIUCode::F3DEX, GBI::setupF3DEX,
         withEntries(f3d, {{0x04, gbiVertexF3DEX},
                           {0xAF, gbiLoadUCode},
                           {0xB0, gbiBranchZ},
                           {0xB1, gbiTriangle2F3DEX},
                           {0xB2, gbiModifyVertex},
                           {0xB5, gbiQuadF3DEX},
                           {0xBE, gbiNoop},
                           {0xBF, gbiTriangleF3DEX}}),
         gbiResetF3D, gbiResetF3D, false},
        {GBIUCode::F3DEX2, GBI::setupF3DEX2, f3dex2, nullptr, nullptr, true},
        {GBIUCode::F3DZEX2, GBI::setupF3DZEX2, withEntries(f3dex2, {{0x04, gbiBranchZF3DZEX2}}), nullptr, nullptr,
         true},
        {GBIUCode::S2DEX, GBI::setupS2DEX, s2dex, gbiResetS2DEX, nullptr, false},
        {GBIUCode::S2DEX2, GBI::setupS2DEX2, s2dex2, gbiResetS2DEX2, gbiResetS2DEX2, true},
        {GBIUCode::L3DEX2, GBI::setupL3DEX2, withEntries(f3dex2, {{0x08, gbiLine3DL3DEX2}}), nullptr, nullptr, true},
    };
}

TEST(GBITablesTest, EveryFamilyTableByteByByte) {
    for (const Family& family : families()) {
        GBI gbi;
        // The common commands go in first, as the family's set-up overrides some of them; in the
        // reverse order S2DEX would lose its own texture rectangle at 0xE4.
        GBI::setupCommonRDP(gbi, true);
        family.setup(gbi);
        const auto type = static_cast<int>(family.type);
        EXPECT_EQ(gbi.type, family.type) << type;
        EXPECT_EQ(gbi.taskStartReset, family.taskStart) << type;
        EXPECT_EQ(gbi.loadUCodeReset, family.loadUCode) << type;
        for (int byte = 0; byte < 256; byte++) {
            const auto found = family.table.find(static_cast<std::uint8_t>(byte));
            // A missing byte and a byte mapped to null both come out as null, so the cleared 0xB4
            // of variant 5 is checked like any unused byte.
            const GBIFunction expected = found == family.table.end() ? nullptr : found->second;
            EXPECT_EQ(gbi.table[byte], expected) << "family " << type << " byte 0x" << std::hex << byte;
        }
        // The constants of the family's numbering: keys 0-10.
        const std::vector<int> f3dValues = {0, 1, 0, 2, 0, 4, 2, 0x200, 0x1000, 0x2000, 0x3000};
        // The same key can hold different values in the two numberings: key 1 is 1 in the first
        // list and 4 in the second, key 5 is 4 and then 1.
        const std::vector<int> f3dex2Values = {0, 4, 0, 2, 0, 1, 0, 0x200000, 0x200, 0x400, 0x600};
        const std::vector<int>& values = family.f3dexNumbering ? f3dex2Values : f3dValues;
        // Asserted, not merely expected, because the loop below reads keys 0 to 10 and needs all
        // eleven to exist.
        ASSERT_EQ(gbi.constants.size(), 11u) << type;
        for (int key = 0; key <= 10; key++) {
            EXPECT_EQ(gbi.constant(key), values[static_cast<std::size_t>(key)]) << type << " key " << key;
        }
    }
}

TEST(GBITablesTest, RawRDPTableAndTheUnsupportedSlot) {
    GBIManager manager;
    const GBI* rdp = manager.getRDPGBI();
    Table expected{{0x00, gbiNoop}};
    // Raw RDP lists use the ids unshifted, so id 0x24 stays at byte 0x24, and the range begins
    // lower, at 0x08, than the one in commonRDP.
    for (std::uint8_t id = 0x08; id <= 0x3F; id++) {
        if (const GBIFunction handler = testing::rdpHandler(id, true)) {
            expected[id] = handler;
        }
    }
    for (int byte = 0; byte < 256; byte++) {
        const auto found = expected.find(static_cast<std::uint8_t>(byte));
        EXPECT_EQ(rdp->table[byte], found == expected.end() ? nullptr : found->second) << byte;
    }
    EXPECT_TRUE(rdp->constants.empty());

    // A build the database recognises but no family runs gets slot 0 with the RDP commands only.
    testing::RDRAMImage rdram;
    const testing::SyntheticUCode zsort = testing::writeSyntheticUCode(rdram, 0x1000, 0x3000, "ZSortp 0.33", 33);
    // Makes the synthetic build the database's content, so that the lookup below recognises its
    // segments by the name given above.
    testing::useSyntheticDatabase(manager, {zsort});
    const GBI* gbi = manager.getGBIForUCode(rdram.data(), testing::RDRAMImage::Size, zsort.text, zsort.data);
    // Compares addresses: the lookup must return the manager's own slot 0, not null and not a
    // copy. The checks below dereference the result, hence the assert.
    ASSERT_EQ(gbi, &manager.gbis[0]);
    EXPECT_EQ(gbi->type, GBIUCode::Unsupported);
    EXPECT_TRUE(gbi->constants.empty());
    // With no family entries on top, bytes such as 0xB8, which ends a list in F3D, must stay null.
    const Table common = commonRDP();
    for (int byte = 0; byte < 256; byte++) {
        const auto found = common.find(static_cast<std::uint8_t>(byte));
        EXPECT_EQ(gbi->table[byte], found == common.end() ? nullptr : found->second) << byte;
    }
}

// RSPFixture brings the `rsp` and `state` the hooks work on, so they can be called without running
// a display list.
class ResetHooksTest : public ::testing::Test, public testing::RSPFixture {};

TEST_F(ResetHooksTest, F3DLookAtAndFogAndTheObjectState) {
    // Fog and both look-at vectors get values unlike those the reset leaves, so a hook that
    // skipped one of them would fail: the x vector goes from (1, 0, 0) to (0, 1, 0), the fog
    // multiplier from 7 to 256.
    rsp.setFog(7, 9);
    float x[3] = {1, 0, 0};
    float y[3] = {0, 0, 1};
    rsp.setLookAtVectors(x, y);
    gbiResetF3D(&state);
    EXPECT_EQ((std::vector<float>{rsp.lookAtX.x, rsp.lookAtX.y, rsp.lookAtX.z}), (std::vector<float>{0, 1, 0}));
    EXPECT_EQ((std::vector<float>{rsp.lookAtY.x, rsp.lookAtY.y, rsp.lookAtY.z}), (std::vector<float>{1, 0, 0}));
    EXPECT_EQ(rsp.fogMultiplier, 256.0f);
    EXPECT_EQ(rsp.fogOffset, 0.0f);

    // Gives the four object fields values that differ from their reset ones; the load flag is 129
    // so that its return to 128 shows.
    const auto dirty = [&] {
        rsp.objectRenderMode = 5;
        rsp.objectBuffer[17] = 3;
        rsp.objectLoadStatus[2] = 9;
        rsp.objectLoadFlag = 129;
    };
    dirty();
    gbiResetS2DEX(&state);
    EXPECT_EQ(rsp.objectRenderMode, 0u);
    // The first S2DEX leaves the object buffer and status alone.
    EXPECT_EQ(rsp.objectBuffer[17], 3);
    EXPECT_EQ(rsp.objectLoadStatus[2], 9u);
    // The previous hook has already zeroed the render mode, so the state is dirtied again;
    // otherwise that check would pass even if gbiResetS2DEX2 left the mode alone.
    dirty();
    gbiResetS2DEX2(&state);
    EXPECT_EQ(rsp.objectRenderMode, 0u);
    EXPECT_EQ(rsp.objectBuffer[17], 0);
    EXPECT_EQ(rsp.objectLoadStatus[2], 0u);
    // The flag's reset value is 128, unlike the other object fields checked here, which return to
    // zero.
    EXPECT_EQ(rsp.objectLoadFlag, 128);
}

} // namespace
} // namespace Vaelo
