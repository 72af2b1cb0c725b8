#include "font_engine.h"

#include "ui_toolkit/system_interface.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

namespace Rml::Detail {

struct FontEngine::State {
    FT_Library library = nullptr;
    std::vector<FT_Face> faces;
    std::vector<FontFaceInfo> infos;
};

FontEngine::FontEngine() = default;

FontEngine::~FontEngine() {
    if (!state_)
        return;
    for (FT_Face face : state_->faces)
        FT_Done_Face(face);
    FT_Done_FreeType(state_->library);
}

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
    if (!FT_IS_SCALABLE(face) || !face->family_name) {
        Log::Message(Log::LT_ERROR, "%s: not a scalable font with a family name", path.c_str());
        FT_Done_Face(face);
        return false;
    }
    FontFaceInfo info;
    info.family = face->family_name;
    info.italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
    info.fallback = fallback;
    info.path = path;
    if (weight != 0) {
        info.weight = weight;
    } else if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
               os2 && os2->usWeightClass >= 1 && os2->usWeightClass <= 1000) {
        info.weight = os2->usWeightClass;
    } else {
        info.weight = (face->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
    }
    state_->faces.push_back(face);
    state_->infos.push_back(std::move(info));
    return true;
}

const std::vector<FontFaceInfo>& FontEngine::Faces() const {
    static const std::vector<FontFaceInfo> none;
    return state_ ? state_->infos : none;
}

} // namespace Rml::Detail
