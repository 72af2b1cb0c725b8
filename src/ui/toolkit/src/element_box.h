#pragma once

// What layout records per element, and the geometry cached from it for drawing.

#include "font_engine.h"
#include "ui_toolkit/render_interface.h"

#include <vector>

namespace Rml {
class Element;
namespace Detail {

enum Side { kTop = 0, kRight = 1, kBottom = 2, kLeft = 3 };

struct Edges {
    float side[4] = {0, 0, 0, 0};
    float& operator[](int i) { return side[i]; }
    float operator[](int i) const { return side[i]; }
    float Horizontal() const { return side[kLeft] + side[kRight]; }
    float Vertical() const { return side[kTop] + side[kBottom]; }
    friend bool operator==(const Edges&, const Edges&) = default;
};

struct Rectangle {
    Vector2f position;
    Vector2f size;
    friend bool operator==(const Rectangle&, const Rectangle&) = default;
};

// What the parent hands an element's layout; an element whose inputs and content are the same
// as at its last layout keeps its boxes.
struct LayoutConstraints {
    float cb_width = 0.0f;       // the containing block's width
    float cb_height = -1.0f;     // its height; -1 while indefinite (auto heights)
    float forced_width = -1.0f;  // a border-box width the parent decided (flex sizing), or -1
    float forced_height = -1.0f; // likewise for the height
    bool shrink_to_fit = false;  // an auto width fits the content instead of filling the block
    // The parent worked a forced size out from the element's own content (a flex item sized from
    // what it holds, or stretched to a line its content helped decide): a change inside the
    // element may change it.
    bool forced_width_from_content = false;
    bool forced_height_from_content = false;
    friend bool operator==(const LayoutConstraints&, const LayoutConstraints&) = default;
};

// One glyph of a text run, positioned in the text element's box (y on the baseline).
struct PlacedGlyph {
    Vector2f position;
    FaceSize* face;
    const GlyphInfo* glyph;
};

// Vertices and indices drawn with one texture. Glyph pages and images are resolved to texture
// handles when drawn, so a page that grew or an image released and loaded again stays right.
struct GeometryBatch {
    enum class Texture : std::uint8_t { None, GlyphPage, Image };
    Texture texture = Texture::None;
    FaceSize* face = nullptr;
    int page = 0;
    std::vector<Vertex> vertices;
    std::vector<int> indices;
};

struct ElementBox {
    // Inputs of the last layout.
    LayoutConstraints constraints;
    bool has_layout = false;
    int pass = -1;

    // Marks: what changed since the last layout and drawing.
    bool needs_layout = true;             // the element's own boxes may change
    bool descendant_needs_layout = false; // something inside it must be laid out again
    bool geometry_dirty = true;
    bool too_deep_logged = false; // children past the nesting limit were reported

    // Results. `offset` places the border box in the parent's border box, before any scrolling.
    bool displayed = false; // laid out and drawn (not for display none or nesting too deep)
    Vector2f offset;
    Vector2f size; // border box
    Edges margin, border, padding;
    Vector2f scroll_size;          // extent of the content from the padding box's corner
    float scrollbar_width = 0.0f;  // vertical bar, taken from the padding box's width
    float scrollbar_height = 0.0f; // horizontal bar, taken from its height
    bool clips = false;            // descendants are clipped to the padding box
    bool out_of_flow = false;

    // Out of flow: where the flow would have put the margin box, in the parent's border box.
    Vector2f static_position;
    int flow_index = -1; // scratch of the inline layout that placed it

    // Absolutely positioned descendants whose containing block lies above this element: laid
    // out again with that block when this element keeps its boxes.
    std::vector<Element*> escaping;

    float max_content = 0.0f;
    int max_content_pass = -1;

    // Text: the faces in use (kept alive for the glyphs) and the positioned glyphs.
    FontSet fonts;
    std::vector<PlacedGlyph> glyphs;
    // Inline elements: one border box per line they cross, in their own box.
    std::vector<Rectangle> fragments;
    // Images: the source name drawn, and whether its texture loaded.
    String image_source;
    bool image_loaded = false;

    std::vector<GeometryBatch> geometry;

    Vector2f PaddingOrigin() const { return {border[kLeft], border[kTop]}; }
    Vector2f PaddingSize() const { return {size.x - border.Horizontal(), size.y - border.Vertical()}; }
    Vector2f ClientSize() const {
        Vector2f padding = PaddingSize();
        return {padding.x - scrollbar_width, padding.y - scrollbar_height};
    }
};

// Counters tests and benchmarks read: how much work updates and rendering did.
struct LayoutStatistics {
    int layout_roots = 0;       // subtrees laid out from the top (whole documents included)
    int elements_laid_out = 0;  // element layouts computed, text runs included
    int geometry_generated = 0; // elements whose geometry was built again
};
LayoutStatistics& GetLayoutStatistics();

// The width of a scroll bar: fixed, and taken from the client area of the box that scrolls.
inline constexpr float kScrollbarWidth = 12.0f;
// How far one notch of the mouse wheel scrolls, in dp: about two lines of the menus' text.
inline constexpr float kWheelStepDp = 50.0f;
// Elements nested deeper than this are not laid out or drawn.
inline constexpr int kMaxLayoutDepth = 256;
// Lengths reaching layout are clamped to this magnitude (non-finite ones count as 0).
inline constexpr float kMaxLength = 1.0e6f;

} // namespace Detail
} // namespace Rml
