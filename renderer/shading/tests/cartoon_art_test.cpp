// The cartoon art stands in for real texture packs where what their files compress to decides
// what loading them may cost: it must compress as real packs of its kind do, and its PNGs must
// decode to the art.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cartoon_art.h"
#include "vaelo/png_decoding.h"

namespace Vaelo::testing {
namespace {

// RGBA8 bytes per PNG byte that real packs of each kind show, widened by how far a sample of a
// few dozen textures strays from a whole pack's figure (up to about a sixth either way): smooth
// upscales about 16 to 1 at 8x and 23 to 25 at 16x, HUD art on transparency 15 to 16, nearest-
// neighbour upscales 200 to 370. The pack-load benchmark's packs give the whole-pack figures.
TEST(CartoonArt, CompressesAsRealPacksOfItsKindDo) {
    struct Kind {
        const char* name;
        CartoonArtStyle style;
        std::size_t textures;
        double low;
        double high;
    };
    const Kind kinds[] = {
        {"smooth 8x", CartoonArtStyle::world(8), 32, 14.0, 18.5},
        {"smooth 16x", CartoonArtStyle::world(16), 8, 20.0, 28.0},
        {"HUD 8x", CartoonArtStyle::hud(8), 32, 13.5, 18.0},
        {"nearest 8x", CartoonArtStyle::world(8, CartoonUpscale::Nearest), 32, 190.0, 400.0},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const CartoonPack pack = makeCartoonPack(kind.style, kind.textures, 1, ReplacementOperation::Preload);
        ASSERT_EQ(pack.textures.size(), kind.textures);
        const double ratio = static_cast<double>(pack.decodedBytes) / static_cast<double>(pack.storedBytes);
        EXPECT_GE(ratio, kind.low);
        EXPECT_LE(ratio, kind.high);
    }
}

// Through the decoder the packs' loader uses: every row filter the writer picks must undo to the
// art, and the colour type is RGB exactly when the art is opaque.
TEST(CartoonArt, PNGDecodesToTheArtInTheReducedColourType) {
    struct Kind {
        const char* name;
        CartoonArtStyle style;
        std::uint8_t colourType;
    };
    const Kind kinds[] = {
        {"smooth", CartoonArtStyle::world(3), 2},
        {"HUD", CartoonArtStyle::hud(3), 6},
        {"nearest", CartoonArtStyle::world(3, CartoonUpscale::Nearest), 2},
    };
    for (const Kind& kind : kinds) {
        for (std::uint32_t seed = 1; seed <= 4; seed++) {
            SCOPED_TRACE(std::string(kind.name) + " seed " + std::to_string(seed));
            const CartoonImage image = cartoonTexture(kind.style, seed);
            const Bytes png = optimisedPNG(image);
            PNGHeader header;
            std::string error;
            ASSERT_TRUE(readPNGHeader(png, header, error)) << error;
            EXPECT_EQ(header.colorType, kind.colourType);
            const DecodedPNG decoded = decodePNG(png);
            ASSERT_NE(decoded.pixels, nullptr) << decoded.error;
            ASSERT_EQ(decoded.width, image.width);
            ASSERT_EQ(decoded.height, image.height);
            EXPECT_EQ(std::memcmp(decoded.pixels.get(), image.rgba.data(), image.rgba.size()), 0);
        }
    }
}

} // namespace
} // namespace Vaelo::testing
