#pragma once

// Font faces loaded with FreeType, kept open for text layout and drawing.

#include "ui_toolkit/types.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Rml::Detail {

struct FontFaceInfo {
    String family;
    bool italic = false;
    std::uint16_t weight = 400;
    bool fallback = false;
    String path;
};

class FontEngine {
public:
    FontEngine();
    ~FontEngine();
    bool Initialise();
    // Loads a face; the weight is the font's own when `weight` is 0. False (logged) on failure.
    bool LoadFace(const String& path, bool fallback, std::uint16_t weight);
    const std::vector<FontFaceInfo>& Faces() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

FontEngine& GetFontEngine();

} // namespace Rml::Detail
