// Decodes a texture from a snapshot of TMEM into an RGBA image for the texture cache.
#include "records.hlsli"
#include "tmem_decode.hlsli"

[[vk::push_constant]] ConstantBuffer<TextureDecodeCB> gConstants;
Texture1D<uint> TMEM : register(t1);
RWTexture2D<float4> RGBA32 : register(u2);

[numthreads(8, 8, 1)] void CSMain(uint3 id : SV_DispatchThreadID) {
    if (id.x >= gConstants.ResolutionX || id.y >= gConstants.ResolutionY) {
        return;
    }
    TMEMTile tile;
    tile.fmt = gConstants.fmt;
    tile.siz = gConstants.siz;
    tile.stride = gConstants.stride;
    tile.address = gConstants.address;
    tile.palette = gConstants.palette;
    tile.tlut = gConstants.tlut;
    RGBA32[id.xy] = decodeTMEMTexel(TMEM, tile, id.xy);
}
