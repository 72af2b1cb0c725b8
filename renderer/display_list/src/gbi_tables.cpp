#include "vaelo/gbi.h"

#include "vaelo/f3d_commands.h"
#include "vaelo/rdp_commands.h"

namespace Vaelo {

namespace {

// Handlers of the RDP commands by their RDP id (0x24-0x3F); 0x31 has none.
struct RDPCommand {
    std::uint8_t id;
    GBIFunction rspNumbered;
    GBIFunction raw;
};

constexpr RDPCommand rdpCommands[] = {
    {0x24, gbiTextureRectangle, gbiRDPTextureRectangle},
    {0x25, gbiTextureRectangleFlip, gbiRDPTextureRectangleFlip},
    {0x26, gbiRDPSync, gbiRDPSync},
    {0x27, gbiRDPSync, gbiRDPSync},
    {0x28, gbiRDPSync, gbiRDPSync},
    {0x29, gbiRDPFullSync, gbiRDPFullSync},
    {0x2A, gbiSetKeyGB, gbiSetKeyGB},
    {0x2B, gbiSetKeyR, gbiSetKeyR},
    {0x2C, gbiSetConvert, gbiSetConvert},
    {0x2D, gbiSetScissor, gbiSetScissor},
    {0x2E, gbiSetPrimDepth, gbiSetPrimDepth},
    {0x2F, gbiRDPSetOtherMode, gbiRDPSetOtherMode},
    {0x30, gbiLoadTLUT, gbiLoadTLUT},
    {0x32, gbiSetTileSize, gbiSetTileSize},
    {0x33, gbiLoadBlock, gbiLoadBlock},
    {0x34, gbiLoadTile, gbiLoadTile},
    {0x35, gbiSetTile, gbiSetTile},
    {0x36, gbiFillRectangle, gbiFillRectangle},
    {0x37, gbiSetFillColor, gbiSetFillColor},
    {0x38, gbiSetFogColor, gbiSetFogColor},
    {0x39, gbiSetBlendColor, gbiSetBlendColor},
    {0x3A, gbiSetPrimColor, gbiSetPrimColor},
    {0x3B, gbiSetEnvColor, gbiSetEnvColor},
    {0x3C, gbiSetCombine, gbiSetCombine},
    {0x3D, gbiRDPSetTextureImage, gbiRDPSetTextureImage},
    {0x3E, gbiRDPSetDepthImage, gbiRDPSetDepthImage},
    {0x3F, gbiRDPSetColorImage, gbiRDPSetColorImage},
};

} // namespace

void GBI::setupCommonRDP(GBI& gbi, bool rspNumbering) {
    gbi.table[0] = gbiNoop;
    for (const RDPCommand& command : rdpCommands) {
        // RSP microcodes pass RDP commands on with the top two bits of the byte set.
        const std::size_t byte = rspNumbering ? command.id + 0xC0u : command.id;
        gbi.table[byte] = rspNumbering ? command.rspNumbered : command.raw;
    }
    if (!rspNumbering) {
        for (std::size_t triangle = 0x08; triangle <= 0x0F; triangle++) {
            gbi.table[triangle] = gbiRDPTriangle;
        }
    }
}

// The family tables are installed by their own set-ups; until a family's commands are in place
// its GBI runs the common RDP commands only.
void GBI::setupF3D(GBI&) {}
void GBI::setupF3DVariant3(GBI&) {}
void GBI::setupF3DVariant4(GBI&) {}
void GBI::setupF3DVariant5(GBI&) {}
void GBI::setupF3DEX(GBI&) {}
void GBI::setupF3DEX2(GBI&) {}
void GBI::setupF3DZEX2(GBI&) {}
void GBI::setupS2DEX(GBI&) {}
void GBI::setupS2DEX2(GBI&) {}
void GBI::setupL3DEX2(GBI&) {}

} // namespace Vaelo
