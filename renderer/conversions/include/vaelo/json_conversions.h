#pragma once

// Vectors and RDP records in their JSON forms. Vectors are arrays of numbers in lane order; the
// readers index the array element by element, so a value that is not an array, an array that is
// too short or an element that is not a number raises the JSON library's own error.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>

#include "vaelo/load_operation.h"
#include "vaelo/texture_image.h"
#include "vaelo/tile_descriptor.h"

namespace Vaelo {

// A three-float vector stored packed (x, y, z).
void float3ToJson(nlohmann::json& json, const float (&vector)[3]);
// A three-float vector in the lanes x, y, z of a 16-byte vector; the fourth lane is not read.
void simdFloat3ToJson(nlohmann::json& json, const float (&vector)[4]);
// Elements 0 to 2 of `json`.
void readFloat3Json(const nlohmann::json& json, float (&vector)[3]);

void writeFloat4Json(nlohmann::json& json, const float (&vector)[4]);
// Elements 0 to 3 of `json`.
void readFloat4Json(const nlohmann::json& json, float (&vector)[4]);

// Objects keyed by the field names, every value an unsigned integer.
void tileDescriptorToJson(nlohmann::json& json, const TileDescriptor& tile);
void loadTextureImageToJson(nlohmann::json& json, const TextureImage& image);
// Each key read as an integer, 0 when absent, and stored into its field's width as an
// assignment would (a value of 300 in an 8-bit field keeps 44). A non-integral number is
// truncated first, and one beyond 64 bits reads as 0.
void tileDescriptorFromJson(const nlohmann::json& json, TileDescriptor& tile);
void loadTextureImageFromJson(const nlohmann::json& json, TextureImage& image);

// A load's type as a string: "Tile", "Block" or "TLUT"; a value outside the three reads "Tile".
void loadTypeToJson(nlohmann::json& json, LoadOperation::Type type);
// The other-mode texture-LUT field as a string: "RGBA16" for 0x8000, "IA16" for 0xC000 and
// "None" for anything else.
void tlutToJson(nlohmann::json& json, std::uint32_t tlut);

} // namespace Vaelo
