#include "vaelo/json_conversions.h"

#include <cmath>
#include <cstdint>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace Vaelo {
namespace {

// The first N lanes, as floating-point numbers.
template <std::size_t N> void writeFloats(nlohmann::json& json, const float* lanes) {
    json = nlohmann::json::array();
    for (std::size_t i = 0; i < N; i++) {
        json.push_back(lanes[i]);
    }
}

template <std::size_t N> void readFloats(const nlohmann::json& json, float (&vector)[N]) {
    for (std::size_t i = 0; i < N; i++) {
        // at(): a short array raises out_of_range instead of reading past the array.
        vector[i] = json.at(i).get<float>();
    }
}

// The integer a number stands for, reduced modulo 2^64 as an integer conversion would; a
// non-integral number is truncated toward zero first, and one whose magnitude reaches 2^64
// (or NaN) gives 0 instead of an undefined conversion. Other value types raise the library's
// type error.
std::uint64_t integerOf(const nlohmann::json& value) {
    if (!value.is_number_float()) {
        return value.get<std::uint64_t>();
    }
    const double whole = std::trunc(value.get<double>());
    constexpr double twoTo64 = 18446744073709551616.0;
    if (!(std::fabs(whole) < twoTo64)) {
        return 0;
    }
    return whole < 0.0 ? 0 - static_cast<std::uint64_t>(-whole) : static_cast<std::uint64_t>(whole);
}

template <typename Field> void readField(const nlohmann::json& object, const char* key, Field& field) {
    const auto it = object.find(key);
    field = static_cast<Field>(it == object.end() ? 0 : integerOf(*it));
}

// Each field with its JSON key, so that writer and reader share one list. `Tile` is a
// TileDescriptor, const or not.
template <typename Tile, typename Visit>
requires std::is_same_v<std::remove_const_t<Tile>, TileDescriptor>
void forEachField(Tile& tile, Visit visit) {
    visit("fmt", tile.fmt);
    visit("siz", tile.siz);
    visit("line", tile.line);
    visit("tmem", tile.tmem);
    visit("palette", tile.palette);
    visit("cms", tile.cms);
    visit("cmt", tile.cmt);
    visit("masks", tile.masks);
    visit("maskt", tile.maskt);
    visit("shifts", tile.shifts);
    visit("shiftt", tile.shiftt);
    visit("uls", tile.uls);
    visit("ult", tile.ult);
    visit("lrs", tile.lrs);
    visit("lrt", tile.lrt);
}

template <typename Image, typename Visit>
requires std::is_same_v<std::remove_const_t<Image>, TextureImage>
void forEachField(Image& image, Visit visit) {
    visit("address", image.address);
    visit("fmt", image.fmt);
    visit("siz", image.siz);
    visit("width", image.width);
}

} // namespace

void float3ToJson(nlohmann::json& json, const float (&vector)[3]) {
    writeFloats<3>(json, vector);
}

void simdFloat3ToJson(nlohmann::json& json, const float (&vector)[4]) {
    writeFloats<3>(json, vector);
}

void readFloat3Json(const nlohmann::json& json, float (&vector)[3]) {
    readFloats(json, vector);
}

void writeFloat4Json(nlohmann::json& json, const float (&vector)[4]) {
    writeFloats<4>(json, vector);
}

void readFloat4Json(const nlohmann::json& json, float (&vector)[4]) {
    readFloats(json, vector);
}

void tileDescriptorToJson(nlohmann::json& json, const TileDescriptor& tile) {
    forEachField(tile, [&](const char* key, auto field) { json[key] = field; });
}

void tileDescriptorFromJson(const nlohmann::json& json, TileDescriptor& tile) {
    forEachField(tile, [&](const char* key, auto& field) { readField(json, key, field); });
}

void loadTextureImageToJson(nlohmann::json& json, const TextureImage& image) {
    forEachField(image, [&](const char* key, auto field) { json[key] = field; });
}

void loadTextureImageFromJson(const nlohmann::json& json, TextureImage& image) {
    forEachField(image, [&](const char* key, auto& field) { readField(json, key, field); });
}

void loadTypeToJson(nlohmann::json& json, LoadOperation::Type type) {
    switch (type) {
    case LoadOperation::Type::Block:
        json = "Block";
        return;
    case LoadOperation::Type::TLUT:
        json = "TLUT";
        return;
    default:
        json = "Tile";
        return;
    }
}

void tlutToJson(nlohmann::json& json, std::uint32_t tlut) {
    // The field's two bits: RGBA16 palette, IA16 palette, or none (0x4000 included).
    enum class TLUTType { None, RGBA16, IA16 };
    const TLUTType type = tlut == 0x8000 ? TLUTType::RGBA16 : tlut == 0xC000 ? TLUTType::IA16 : TLUTType::None;
    static constexpr const char* names[] = {"None", "RGBA16", "IA16"};
    json = names[static_cast<int>(type)];
}

} // namespace Vaelo
