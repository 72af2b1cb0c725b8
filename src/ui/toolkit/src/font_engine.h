#pragma once

// Font faces loaded with FreeType: choosing a face for a style, glyph metrics and kerning at a
// pixel size, and glyph atlases handed to the render interface as textures.

#include "ui_toolkit/render_interface.h"
#include "ui_toolkit/types.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace Rml::Detail {

struct FontFaceInfo {
    String family;
    bool italic = false;
    std::uint16_t weight = 400;
    bool fallback = false;
    String path;
};

// Pixel sizes a face is drawn at; font sizes outside are clamped (a mod may set any size).
inline constexpr int kMinFontPixelSize = 1;
inline constexpr int kMaxFontPixelSize = 512;

// One glyph of a face at one size. Bitmaps live in the atlas pages of their FaceSize.
struct GlyphInfo {
    std::uint32_t index = 0; // 0: the face has no glyph for the character
    float advance = 0.0f;
    int bitmap_left = 0, bitmap_top = 0; // from the pen position on the baseline, y up
    int width = 0, height = 0;
    int page = -1; // -1: nothing to draw (blank, or the atlas budget is spent)
    int atlas_x = 0, atlas_y = 0;
};

struct AtlasPage {
    int size = 0;                     // square, in pixels
    std::vector<std::uint8_t> pixels; // RGBA: white, coverage in alpha (straight alpha)
    TextureHandle handle = 0;
    bool uploaded = false;
    int shelf_y = 0, shelf_height = 0, cursor_x = 0;
};

class FontEngine;
struct LoadedFace;

// A face at one pixel size with its glyph cache and atlas. Shared by the text that uses it and
// released (with its textures) when the last user lets go.
class FaceSize {
public:
    FaceSize(FontEngine& engine, LoadedFace& face, int face_index, int pixel_size);
    ~FaceSize();
    FaceSize(const FaceSize&) = delete;
    FaceSize& operator=(const FaceSize&) = delete;

    int FaceIndex() const { return face_index_; }
    int PixelSize() const { return pixel_size_; }
    float Ascent() const { return ascent_; }
    float Descent() const { return descent_; } // positive, below the baseline
    float LineHeight() const { return line_height_; }

    // The glyph of a character (index 0 when the face lacks it); rasterised on first use.
    const GlyphInfo& Glyph(char32_t character);
    // Kerning between two glyphs of this face, from the face's kerning table.
    float Kerning(std::uint32_t left, std::uint32_t right);

    // The texture of an atlas page, generated (again) when glyphs were added since.
    TextureHandle PageTexture(int page);
    int NumPages() const { return static_cast<int>(pages_.size()); }
    const AtlasPage& Page(int page) const { return pages_[static_cast<std::size_t>(page)]; }

private:
    friend class FontEngine;
    friend class FontSet;
    void Rasterise(GlyphInfo& glyph);
    bool Place(int width, int height, int& page, int& x, int& y);
    void ReleaseTextures();

    FontEngine* engine_;
    LoadedFace* face_;
    void* size_ = nullptr; // FT_Size
    int face_index_;
    int pixel_size_;
    float ascent_ = 0.0f, descent_ = 0.0f, line_height_ = 0.0f;
    bool kerning_ = false;
    std::unordered_map<char32_t, GlyphInfo> glyphs_;
    std::unordered_map<std::uint64_t, float> kerning_cache_;
    std::vector<AtlasPage> pages_;
};

// The faces text of one style draws with: the chosen face, then the fallback faces in load
// order for characters it lacks.
class FontSet {
public:
    FontSet() = default;
    FontSet(std::shared_ptr<FaceSize> primary) : primary_(std::move(primary)) {}
    explicit operator bool() const { return primary_ != nullptr; }
    FaceSize& Primary() const { return *primary_; }
    // The face that draws `character` and its glyph there; the primary face's missing glyph
    // when no face has it.
    std::pair<FaceSize*, const GlyphInfo*> Find(char32_t character);
    // Every face this set drew with (holds them alive while text uses their glyphs).
    const std::vector<std::shared_ptr<FaceSize>>& Fallbacks() const { return fallbacks_; }

private:
    std::shared_ptr<FaceSize> primary_;
    std::vector<std::shared_ptr<FaceSize>> fallbacks_; // loaded on first need, in face order
    std::vector<int> missing_faces_;                   // fallback face indices already tried
};

class FontEngine {
public:
    FontEngine();
    ~FontEngine();
    bool Initialise();
    // Loads a face; the weight is the font's own when `weight` is 0. False (logged) on failure.
    bool LoadFace(const String& path, bool fallback, std::uint16_t weight);
    const std::vector<FontFaceInfo>& Faces() const;

    // The face for a font-family list (comma separated, quotes allowed), style and weight: the
    // first family that has a face, its face of the asked style (else any), of the nearest
    // weight; the first loaded face that is not a fallback when no family matches. -1 without faces.
    int ChooseFace(const String& families, bool italic, int weight) const;
    // The face at a pixel size (clamped to kMinFontPixelSize..kMaxFontPixelSize), shared while used.
    std::shared_ptr<FaceSize> GetFaceSize(int face_index, int pixel_size);
    FontSet GetFontSet(const String& families, bool italic, int weight, int pixel_size);

    // Incremented whenever a face is loaded: text laid out before may now choose another face.
    int Generation() const { return generation_; }

private:
    friend class FaceSize;
    friend class FontSet;
    struct State;
    std::unique_ptr<State> state_;
    int generation_ = 0;
};

FontEngine& GetFontEngine();

// Atlas memory all faces may use together; glyphs past it are measured but not drawn.
inline constexpr std::size_t kMaxAtlasBytes = 64u << 20;

} // namespace Rml::Detail
