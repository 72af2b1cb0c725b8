/*
 * Checks the JSON forms of vectors, tile descriptors and texture images by writing records,
 * comparing the dumped text, and reading them back. Exact text matters because writer and reader
 * walk one shared field list: a wrong key there would still round-trip, and only the literal
 * string exposes it. Other cases feed the readers malformed arrays, absent keys and out-of-range
 * numbers.
 */
#include "vaelo/json_conversions.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>

namespace Vaelo {
namespace {

using nlohmann::json;

TEST(JsonConversions, VectorsAreArraysOfFloatingPointNumbers) {
    json packed;
    float3ToJson(packed, {1.0f, -2.5f, 0.0f});
    EXPECT_EQ(packed.dump(), "[1.0,-2.5,0.0]");

    // The fourth lane of the 16-byte form is not written.
    json simd;
    simdFloat3ToJson(simd, {1.0f, 2.0f, 3.0f, 99.0f});
    EXPECT_EQ(simd.dump(), "[1.0,2.0,3.0]");

    json four;
    writeFloat4Json(four, {0.5f, 0.25f, 0.125f, 1.0f});
    ASSERT_EQ(four.size(), 4u);
    // A whole number such as 1.0 must stay a float in JSON, so the element's type is checked as
    // well as its value.
    EXPECT_TRUE(four[0].is_number_float());

    float three[3] = {};
    readFloat3Json(packed, three);
    EXPECT_EQ(three[1], -2.5f);
    float lanes[4] = {};
    readFloat4Json(four, lanes);
    EXPECT_EQ(lanes[3], 1.0f);
    // Integers read as floats; elements past the ones read are ignored.
    readFloat3Json(json::parse("[1, 2, 3, 4]"), three);
    EXPECT_EQ(three[2], 3.0f);
}

TEST(JsonConversions, MalformedVectorsRaiseTheLibrarysError) {
    float three[3] = {};
    float four[4] = {};
    EXPECT_THROW(readFloat3Json(json::parse("[1, 2]"), three), json::out_of_range);
    EXPECT_THROW(readFloat4Json(json::parse("[1, 2, 3]"), four), json::out_of_range);
    // Indexing an object or a bare number by position is a type error, while a short array is out
    // of range.
    EXPECT_THROW(readFloat3Json(json::parse("{\"x\": 1}"), three), json::type_error);
    EXPECT_THROW(readFloat3Json(json::parse("3"), three), json::type_error);
    EXPECT_THROW(readFloat3Json(json::parse("[1, \"2\", 3]"), three), json::type_error);
}

TEST(JsonConversions, TileDescriptorRoundTripsWithSortedUnsignedKeys) {
    // Paired fields such as masks and maskt get different values, so swapping the two would show
    // in the text.
    const TileDescriptor tile{2, 1, 0x1FF, 0x100, 15, 1, 2, 5, 6, 10, 11, 0xFFFC, 0x0004, 0x07FF, 0x0123};
    json object;
    tileDescriptorToJson(object, tile);
    EXPECT_EQ(object.dump(), "{\"cms\":1,\"cmt\":2,\"fmt\":2,\"line\":511,\"lrs\":2047,\"lrt\":291,\"masks\":5,"
                             "\"maskt\":6,\"palette\":15,\"shifts\":10,\"shiftt\":11,\"siz\":1,\"tmem\":256,"
                             "\"uls\":65532,\"ult\":4}");
    for (const auto& [key, value] : object.items()) {
        EXPECT_TRUE(value.is_number_unsigned()) << key;
    }
    TileDescriptor read;
    tileDescriptorFromJson(object, read);
    EXPECT_EQ(read, tile);

    // The address has its top bit set, so a signed 32-bit conversion would print it negative.
    const TextureImage image{0x80123456, 3, 2, 320};
    json imageObject;
    loadTextureImageToJson(imageObject, image);
    EXPECT_EQ(imageObject.dump(), "{\"address\":2148676694,\"fmt\":3,\"siz\":2,\"width\":320}");
    TextureImage readImage;
    loadTextureImageFromJson(imageObject, readImage);
    EXPECT_EQ(readImage, image);
}

TEST(JsonConversions, RecordReadersStoreIntoFieldWidths) {
    TileDescriptor tile;
    // Starts nonzero to show that an absent key overwrites the field instead of leaving it alone.
    tile.fmt = 7;
    // Absent keys read as 0; values wider than the field keep their low bits; fractions truncate;
    // numbers beyond 64 bits read as 0 rather than converting out of range.
    tileDescriptorFromJson(json::parse(R"({"siz": 300, "line": 65537, "tmem": -1, "uls": 12.9, "ult": -3.5,
                                            "lrs": 1e300, "lrt": -1e30})"),
                           tile);
    EXPECT_EQ(tile.fmt, 0);
    // 300 is 256 + 44, and the 8-bit field keeps 44.
    EXPECT_EQ(tile.siz, 44);
    EXPECT_EQ(tile.line, 1);
    EXPECT_EQ(tile.tmem, 0xFFFF);
    EXPECT_EQ(tile.uls, 12);
    // -3.5 truncates to -3, which wraps modulo 2^64 and leaves 0xFFFD in the low 16 bits.
    EXPECT_EQ(tile.ult, 0xFFFD);
    EXPECT_EQ(tile.lrs, 0);
    EXPECT_EQ(tile.lrt, 0);

    TextureImage image{1, 2, 3, 4};
    loadTextureImageFromJson(json::object(), image);
    EXPECT_EQ(image, TextureImage{});
    EXPECT_THROW(loadTextureImageFromJson(json::parse(R"({"width": "wide"})"), image), json::type_error);
}

} // namespace
} // namespace Vaelo
