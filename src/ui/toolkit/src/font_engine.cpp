/*
 * Loads font files through FreeType, picks a face for a wanted style, and draws glyphs into atlas
 * pages that become textures on demand. FontEngine owns the library and the faces and shares one
 * FaceSize per face and pixel size; FontSet asks its primary size first and then fallback faces.
 * FaceSize::Glyph writes pixels and marks the page, and PageTexture uploads it later, so glyphs
 * must be requested before their page's texture. Sizes and engine point at each other through
 * State; an engine that goes first clears the sizes' pointers, which their methods test before
 * use.
 */
#include "font_engine.h"

#include "string_utilities.h"
#include "ui_toolkit/core.h"
#include "ui_toolkit/system_interface.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SIZES_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

namespace Rml::Detail {

// Held by unique_ptr in State::faces, so its address survives growth of that vector; each FaceSize
// keeps a plain pointer to it.
struct LoadedFace {
    FT_Face face = nullptr;
    FontFaceInfo info;
    String family_key; // the family in lower case, for matching
    // Weak, so a size and its atlas pages go away with the last text that holds them. The key is
    // the clamped pixel size.
    std::unordered_map<int, std::weak_ptr<FaceSize>> sizes;
};

struct FontEngine::State {
    FT_Library library = nullptr;
    // A face index is a position in this vector. Faces are only appended, so an index stays valid
    // as long as the engine's state; `infos` grows in step with it.
    std::vector<std::unique_ptr<LoadedFace>> faces;
    std::vector<FontFaceInfo> infos;
    // Filled by the FaceSize constructor and emptied by its destructor, so that ~FontEngine can
    // reach the sizes that outlive it.
    std::set<FaceSize*> live_sizes;
    // Pixel bytes of the pages of all live sizes together, checked against kMaxAtlasBytes before a
    // page is added.
    std::size_t atlas_bytes = 0;
    bool atlas_full_logged = false;
};

namespace {

// FreeType gives these values in 64ths of a pixel: 800 becomes 12.5.
float FromFixed(FT_Pos value) {
    return static_cast<float>(value) / 64.0f;
}

// Doubles until eight glyph heights fit on a side: 20 px text gets 256, 40 px needs 320 and gets
// 512, and 300 px stops at the limit of 2048.
int PageSizeFor(int pixel_size) {
    // Room for a few dozen glyphs per page; pages of very large text hold only a handful.
    int size = 256;
    while (size < pixel_size * 8 && size < 2048)
        size *= 2;
    return size;
}

constexpr int kMaxPagesPerSize = 4;
constexpr int kGlyphPadding = 1; // keeps sampling of one glyph off its neighbours

} // namespace

// Makes a FreeType size of its own, because all pixel sizes of a font share one FT_Face, which has
// a single active size. If that fails, size_ is not set and the glyph and kerning lookups give up
// early.
FaceSize::FaceSize(FontEngine& engine, LoadedFace& face, int face_index, int pixel_size)
    : engine_(&engine), face_(&face), face_index_(face_index), pixel_size_(pixel_size) {
    FT_Size size = nullptr;
    if (FT_New_Size(face.face, &size) == 0) {
        size_ = size;
        FT_Activate_Size(size);
        FT_Set_Pixel_Sizes(face.face, 0, static_cast<FT_UInt>(pixel_size));
        const FT_Size_Metrics& metrics = size->metrics;
        ascent_ = FromFixed(metrics.ascender);
        // FreeType counts down from the baseline as negative; the sign is turned so that descent_
        // is a positive distance.
        descent_ = -FromFixed(metrics.descender);
        line_height_ = FromFixed(metrics.height);
    }
    kerning_ = FT_HAS_KERNING(face.face);
    engine.state_->live_sizes.insert(this);
}

FaceSize::~FaceSize() {
    ReleaseTextures();
    // A null engine_ means that the engine went first and took its State along, so there are no
    // books left to update. It has then also freed size_ and cleared it, which keeps the size from
    // being freed twice.
    if (engine_) {
        engine_->state_->live_sizes.erase(this);
        for (const AtlasPage& page : pages_)
            engine_->state_->atlas_bytes -= page.pixels.size();
    }
    if (size_ && face_)
        FT_Done_Size(static_cast<FT_Size>(size_));
}

// The pixels stay in memory, so PageTexture can build the textures again on the next request.
void FaceSize::ReleaseTextures() {
    RenderInterface* render = GetRenderInterface();
    for (AtlasPage& page : pages_) {
        if (page.uploaded && page.handle != 0 && render)
            render->ReleaseTexture(page.handle);
        page.handle = 0;
        page.uploaded = false;
    }
}

// Every character is looked up once, and the outcome is cached even when it failed. Index 0 marks
// a character the face does not have, which is what FontSet::Find tests before it tries other
// faces.
const GlyphInfo& FaceSize::Glyph(char32_t character) {
    auto [slot, inserted] = glyphs_.try_emplace(character);
    GlyphInfo& glyph = slot->second;
    if (!inserted || !face_ || !size_)
        return glyph;
    glyph.index = FT_Get_Char_Index(face_->face, static_cast<FT_ULong>(character));
    if (glyph.index != 0)
        Rasterise(glyph);
    return glyph;
}

void FaceSize::Rasterise(GlyphInfo& glyph) {
    // Another FaceSize of the same face may have been active since, and the glyph would load at
    // that one's pixel size.
    FT_Activate_Size(static_cast<FT_Size>(size_));
    if (FT_Load_Glyph(face_->face, glyph.index, FT_LOAD_DEFAULT) != 0)
        return;
    FT_GlyphSlot slot = face_->face->glyph;
    // Set before anything else can fail, so a glyph without a bitmap, such as a space or one the
    // atlas has no room for, still moves the text along.
    glyph.advance = FromFixed(slot->advance.x);
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0)
        return;
    const FT_Bitmap& bitmap = slot->bitmap;
    glyph.bitmap_left = slot->bitmap_left;
    glyph.bitmap_top = slot->bitmap_top;
    glyph.width = static_cast<int>(bitmap.width);
    glyph.height = static_cast<int>(bitmap.rows);
    if (glyph.width == 0 || glyph.height == 0 || bitmap.pixel_mode != FT_PIXEL_MODE_GRAY)
        return;
    if (!Place(glyph.width, glyph.height, glyph.page, glyph.atlas_x, glyph.atlas_y))
        return;
    // The page can be looked up only now, since Place may have just created it.
    AtlasPage& page = pages_[static_cast<std::size_t>(glyph.page)];
    for (int row = 0; row < glyph.height; ++row) {
        // Rows are `pitch` bytes apart, which may be more than the glyph's width because of
        // padding.
        const unsigned char* source = bitmap.buffer + static_cast<std::ptrdiff_t>(row) * bitmap.pitch;
        // Four bytes per pixel: column 10 of row 2 on a 256 page starts at (2 * 256 + 10) * 4 =
        // 2088.
        std::uint8_t* target =
            page.pixels.data() + (static_cast<std::size_t>(glyph.atlas_y + row) * page.size + glyph.atlas_x) * 4;
        for (int column = 0; column < glyph.width; ++column) {
            target[column * 4 + 0] = 255;
            target[column * 4 + 1] = 255;
            target[column * 4 + 2] = 255;
            target[column * 4 + 3] = source[column];
        }
    }
    // The page's texture is now out of date; this makes PageTexture upload the whole page again.
    page.uploaded = false;
}

// Packs glyphs left to right on shelves as high as their tallest glyph and tries the pages in
// order. Returns false, without touching the outputs, when no page has room and none can be added.
bool FaceSize::Place(int width, int height, int& page_index, int& x, int& y) {
    if (!engine_)
        return false;
    FontEngine::State& state = *engine_->state_;
    int needed_w = width + kGlyphPadding, needed_h = height + kGlyphPadding;
    for (std::size_t i = 0; i < pages_.size(); ++i) {
        AtlasPage& page = pages_[i];
        if (needed_w > page.size || needed_h > page.size)
            continue;
        // On a 256 page with the cursor at 250, a glyph needing 12 starts a new shelf below the
        // tallest one so far. The closed shelf is not filled any further.
        if (page.cursor_x + needed_w > page.size) { // next shelf
            page.shelf_y += page.shelf_height;
            page.shelf_height = 0;
            page.cursor_x = 0;
        }
        if (page.shelf_y + needed_h > page.size)
            continue;
        x = page.cursor_x;
        y = page.shelf_y;
        page.cursor_x += needed_w;
        page.shelf_height = std::max(page.shelf_height, needed_h);
        page_index = static_cast<int>(i);
        return true;
    }
    int size = PageSizeFor(pixel_size_);
    std::size_t bytes = static_cast<std::size_t>(size) * size * 4;
    // The budget counts the pages of all sizes, so one size can be refused a page because others
    // used the memory up; a 512 page alone takes 1 MiB. Checking the glyph against the page size
    // here also ensures that the call at the end finds room on the new page and goes no deeper.
    if (needed_w > size || needed_h > size || static_cast<int>(pages_.size()) >= kMaxPagesPerSize ||
        state.atlas_bytes + bytes > kMaxAtlasBytes) {
        if (!state.atlas_full_logged) {
            Log::Message(Log::LT_WARNING, "glyph atlas budget spent: further glyphs of %s at %d px are not drawn",
                         face_->info.path.c_str(), pixel_size_);
            state.atlas_full_logged = true;
        }
        return false;
    }
    AtlasPage& page = pages_.emplace_back();
    page.size = size;
    page.pixels.assign(bytes, 0);
    // Empty pixels are white with zero alpha, like the glyphs' own colour, so sampling across a
    // glyph's edge fades the alpha without darkening the colour.
    for (std::size_t i = 0; i < bytes; i += 4)
        page.pixels[i] = page.pixels[i + 1] = page.pixels[i + 2] = 255;
    state.atlas_bytes += bytes;
    return Place(width, height, page_index, x, y);
}

float FaceSize::Kerning(std::uint32_t left, std::uint32_t right) {
    // Index 0 stands for a missing glyph, which has no kerning.
    if (!kerning_ || !face_ || !size_ || left == 0 || right == 0)
        return 0.0f;
    // The left glyph takes the upper half, so the pairs (1, 2) and (2, 1) get separate entries.
    std::uint64_t key = (static_cast<std::uint64_t>(left) << 32) | right;
    if (auto found = kerning_cache_.find(key); found != kerning_cache_.end())
        return found->second;
    FT_Activate_Size(static_cast<FT_Size>(size_));
    FT_Vector delta{};
    float kerning = 0.0f;
    if (FT_Get_Kerning(face_->face, left, right, FT_KERNING_DEFAULT, &delta) == 0)
        kerning = FromFixed(delta.x);
    kerning_cache_.emplace(key, kerning);
    return kerning;
}

TextureHandle FaceSize::PageTexture(int page_index) {
    if (page_index < 0 || page_index >= NumPages())
        return 0;
    AtlasPage& page = pages_[static_cast<std::size_t>(page_index)];
    if (!page.uploaded) {
        RenderInterface* render = GetRenderInterface();
        if (!render)
            return 0;
        // Changed pages get a new texture and the old one is released, so a handle from an earlier
        // call must not be kept across requests for new glyphs.
        if (page.handle != 0)
            render->ReleaseTexture(page.handle);
        page.handle = 0;
        TextureHandle handle = 0;
        if (render->GenerateTexture(handle, page.pixels.data(), {page.size, page.size}))
            page.handle = handle;
        page.uploaded = true; // a failed upload is not retried every frame
    }
    return page.handle;
}

// Asks the primary size, then the fallbacks this set already holds, then the engine's remaining
// fallback faces. If none has the character, the result is the primary's glyph with index 0, so
// neither pointer is null. The set must have a primary size.
std::pair<FaceSize*, const GlyphInfo*> FontSet::Find(char32_t character) {
    const GlyphInfo& glyph = primary_->Glyph(character);
    if (glyph.index != 0 || !primary_->engine_)
        return {primary_.get(), &glyph};
    for (const auto& fallback : fallbacks_) {
        const GlyphInfo& other = fallback->Glyph(character);
        if (other.index != 0)
            return {fallback.get(), &other};
    }
    // Faces not asked yet, in load order.
    FontEngine& engine = *primary_->engine_;
    const auto& faces = engine.state_->faces;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        int index = static_cast<int>(i);
        if (!faces[i]->info.fallback || index == primary_->FaceIndex() ||
            std::find(missing_faces_.begin(), missing_faces_.end(), index) != missing_faces_.end())
            continue;
        bool present = false;
        for (const auto& fallback : fallbacks_)
            present = present || fallback->FaceIndex() == index;
        if (present)
            continue;
        // Asks the font's character map directly, so no FaceSize is made for a face that lacks the
        // character.
        if (FT_Get_Char_Index(faces[i]->face, static_cast<FT_ULong>(character)) == 0)
            continue;
        std::shared_ptr<FaceSize> size = engine.GetFaceSize(index, primary_->PixelSize());
        if (!size) {
            missing_faces_.push_back(index);
            continue;
        }
        fallbacks_.push_back(size);
        // Keep the fallbacks in face order, so the first loaded face wins for every character.
        std::sort(fallbacks_.begin(), fallbacks_.end(),
                  [](const auto& a, const auto& b) { return a->FaceIndex() < b->FaceIndex(); });
        // Returned through `size`, since the sort may have moved the new entry away from the end.
        return {size.get(), &size->Glyph(character)};
    }
    return {primary_.get(), &glyph};
}

FontEngine::FontEngine() = default;

FontEngine::~FontEngine() {
    if (!state_)
        return;
    // Text outside every context may still hold sizes: detach them from the faces about to go.
    for (FaceSize* size : state_->live_sizes) {
        // FT_Done_Face frees a face's remaining sizes, so they are released and cleared before the
        // faces, and the faces before the library. Afterwards a surviving FaceSize still returns
        // cached glyphs but loads no new ones.
        size->ReleaseTextures();
        if (size->size_)
            FT_Done_Size(static_cast<FT_Size>(size->size_));
        size->size_ = nullptr;
        size->face_ = nullptr;
        size->engine_ = nullptr;
    }
    for (const auto& face : state_->faces)
        FT_Done_Face(face->face);
    FT_Done_FreeType(state_->library);
}

// A second call does nothing. state_ is set only on success, so the other methods can take it as
// the sign that FreeType is running.
bool FontEngine::Initialise() {
    if (state_)
        return true;
    auto state = std::make_unique<State>();
    if (FT_Init_FreeType(&state->library) != 0) {
        Log::Message(Log::LT_ERROR, "the font engine could not start");
        return false;
    }
    state_ = std::move(state);
    return true;
}

bool FontEngine::LoadFace(const String& path, bool fallback, std::uint16_t weight) {
    if (!state_) {
        Log::Message(Log::LT_ERROR, "%s: fonts load only after the toolkit is initialised", path.c_str());
        return false;
    }
    FT_Face face = nullptr;
    if (FT_New_Face(state_->library, path.c_str(), 0, &face) != 0) {
        Log::Message(Log::LT_ERROR, "%s: not a font file the font engine can read", path.c_str());
        return false;
    }
    // Text sizes are set freely, which needs a scalable font, and ChooseFace matches by family
    // name. From here on the face is open, so a rejected one has to be closed.
    if (!FT_IS_SCALABLE(face) || !face->family_name) {
        Log::Message(Log::LT_ERROR, "%s: not a scalable font with a family name", path.c_str());
        FT_Done_Face(face);
        return false;
    }
    auto loaded = std::make_unique<LoadedFace>();
    loaded->face = face;
    FontFaceInfo& info = loaded->info;
    info.family = face->family_name;
    info.italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
    info.fallback = fallback;
    info.path = path;
    // A weight of 0 means that the font decides: its OS/2 weight class when that lies within 1 to
    // 1000, else 700 or 400 by the bold flag.
    if (weight != 0) {
        info.weight = weight;
    } else if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
               os2 && os2->usWeightClass >= 1 && os2->usWeightClass <= 1000) {
        info.weight = os2->usWeightClass;
    } else {
        info.weight = (face->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
    }
    loaded->family_key = ToLowerAscii(info.family);
    state_->infos.push_back(info);
    state_->faces.push_back(std::move(loaded));
    ++generation_;
    return true;
}

const std::vector<FontFaceInfo>& FontEngine::Faces() const {
    static const std::vector<FontFaceInfo> none;
    return state_ ? state_->infos : none;
}

// Takes the first listed family that has any face, even if its style fits badly. If none is
// loaded, it uses the family of the first face that is not a fallback, or of the first face of
// all. Returns -1 only when there are no faces.
int FontEngine::ChooseFace(const String& families, bool italic, int weight) const {
    if (!state_ || state_->faces.empty())
        return -1;
    const auto& faces = state_->faces;
    auto best_of_family = [&](std::string_view family) {
        int best = -1;
        int best_score = 0;
        for (std::size_t i = 0; i < faces.size(); ++i) {
            if (faces[i]->family_key != family)
                continue;
            // Style first, then the nearest weight; on a tie the heavier face for bold-ish text.
            int distance = std::abs(faces[i]->info.weight - weight);
            bool heavier = faces[i]->info.weight > weight;
            // The wrong slant costs more than any weight distance. For upright 600 with faces of
            // 500 and 700, both are 100 away; 500 scores 201 and 700 scores 200, so the heavier
            // wins. At 400 between 300 and 500, the lighter wins the same way. Equal scores keep
            // the face loaded first.
            int score =
                (faces[i]->info.italic == italic ? 0 : 1 << 20) + distance * 2 + (heavier == (weight > 500) ? 0 : 1);
            if (best < 0 || score < best_score) {
                best = static_cast<int>(i);
                best_score = score;
            }
        }
        return best;
    };
    for (const String& item : SplitList(families, ',')) {
        std::string_view name = item;
        if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front())
            name = name.substr(1, name.size() - 2);
        if (int found = best_of_family(ToLowerAscii(Trim(name))); found >= 0)
            return found;
    }
    for (const auto& face : faces)
        if (!face->info.fallback)
            return best_of_family(face->family_key);
    return best_of_family(faces.front()->family_key);
}

std::shared_ptr<FaceSize> FontEngine::GetFaceSize(int face_index, int pixel_size) {
    if (!state_ || face_index < 0 || face_index >= static_cast<int>(state_->faces.size()))
        return nullptr;
    // Clamped before the lookup, so all requests beyond a limit share one size.
    pixel_size = std::clamp(pixel_size, kMinFontPixelSize, kMaxFontPixelSize);
    LoadedFace& face = *state_->faces[static_cast<std::size_t>(face_index)];
    std::weak_ptr<FaceSize>& slot = face.sizes[pixel_size];
    if (std::shared_ptr<FaceSize> existing = slot.lock())
        return existing;
    auto created = std::make_shared<FaceSize>(*this, face, face_index, pixel_size);
    slot = created;
    return created;
}

// Without any loaded face the set is empty and has no primary size.
FontSet FontEngine::GetFontSet(const String& families, bool italic, int weight, int pixel_size) {
    int face = ChooseFace(families, italic, weight);
    return face < 0 ? FontSet() : FontSet(GetFaceSize(face, pixel_size));
}

} // namespace Rml::Detail
