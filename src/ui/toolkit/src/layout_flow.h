#pragma once

// Layout's own rules and its engine, shared by the block, inline and flex parts: reading the
// computed values layout needs, and the engine that lays out one subtree in one pass.

#include "layout_engine.h"
#include "string_utilities.h"
#include "text_shaping.h"
#include "ui_toolkit/element_text.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Rml::Detail::layout {

using Access = ElementAccess;
constexpr float kUnbounded = std::numeric_limits<float>::infinity();

enum Display { kDisplayNone, kBlock, kInline, kInlineBlock, kFlex, kInlineFlex };
enum Position { kStatic = 0, kRelative = 1, kAbsolute = 2, kFixed = 3 };
enum Overflow { kVisible = 0, kHidden = 1, kAuto = 2, kScroll = 3 };
enum AlignItems { kAlignStart = 0, kAlignEnd = 1, kAlignCenter = 2, kAlignBaseline = 3, kAlignStretch = 4 };
enum Justify { kStart = 0, kEnd = 1, kCenter = 2, kBetween = 3, kAround = 4, kEvenly = 5 };

struct Length {
    enum Kind : std::uint8_t { Auto, Px, Percent } kind = Auto;
    float value = 0.0f;
    bool IsAuto() const { return kind == Auto; }
};

inline float Resolve(Length length, float reference) {
    switch (length.kind) {
    case Length::Px:
        return length.value;
    case Length::Percent:
        return reference > 0.0f ? SaneLength(reference * length.value / 100.0f) : 0.0f;
    default:
        return 0.0f;
    }
}

inline Length ReadLength(Element& element, PropertyId id, float dp_ratio) {
    const Property* property = element.GetProperty(id);
    switch (property->unit) {
    case Unit::KEYWORD:
    case Unit::STRING:
    case Unit::COLOUR:
        return {};
    case Unit::PERCENT:
        return {Length::Percent, SaneLength(property->Get<float>())};
    case Unit::DP:
        return {Length::Px, SaneLength(SaneLength(property->Get<float>()) * dp_ratio)};
    default: // px, and numbers or values of no unit, which a mod's setter may store
        return {Length::Px, SaneLength(property->Get<float>())};
    }
}

inline int ReadKeyword(Element& element, PropertyId id) {
    const Property* property = element.GetProperty(id);
    return property->unit == Unit::KEYWORD ? property->Get<int>() : 0;
}

inline float ReadNumber(Element& element, PropertyId id, float fallback) {
    const Property* property = element.GetProperty(id);
    if (property->unit == Unit::KEYWORD)
        return fallback;
    float value = property->Get<float>();
    return std::isfinite(value) ? std::clamp(value, -kMaxLength, kMaxLength) : fallback;
}

inline int DisplayOf(Element& element) {
    switch (ReadKeyword(element, PropertyId::Display)) {
    case 0:
        return kDisplayNone;
    case 2:
        return kInline;
    case 3:
        return kInlineBlock;
    case 5:
        return kFlex;
    case 6:
        return kInlineFlex;
    default:
        return kBlock; // flow-root and the table keywords lay out as blocks
    }
}

inline int PositionOf(Element& element) {
    return std::clamp(ReadKeyword(element, PropertyId::Position), 0, 3);
}

inline bool IsText(Element& element) {
    return element.GetTagName() == "#text";
}

// Text of nothing but white space that collapses. Between inline content it is one space; on
// its own between blocks, or as a flex item, it makes no box at all.
inline bool IsCollapsibleSpace(Element& element) {
    if (!IsText(element))
        return false;
    const auto white_space = static_cast<WhiteSpace>(element.GetProperty<int>(PropertyId::WhiteSpace));
    if (white_space == WhiteSpace::Pre || white_space == WhiteSpace::PreWrap)
        return false;
    for (char c : static_cast<ElementText&>(element).GetText())
        if (!IsSpace(c) || (c == '\n' && white_space == WhiteSpace::PreLine))
            return false;
    return true;
}

struct BoxStyle {
    int display = kBlock;
    int position = kStatic;
    bool border_box = false;
    int overflow_x = kVisible, overflow_y = kVisible;
    Length width, height, min_width, min_height, max_width, max_height;
    Length margin[4], padding[4], inset[4];
    float border[4] = {0, 0, 0, 0};
    int flex_direction = 0, justify = kStart, align_items = kAlignStretch;
    float grow = 0.0f, shrink = 1.0f;
    Length basis, row_gap, column_gap;
};

// A border is a whole number of pixels wide, and at least one: a fraction of a pixel (1.1dp in
// a small window) would show only where it happens to cover pixel centres, leaving out sides
// and bits of corners.
inline float SnapBorder(float width) {
    return width > 0.0f ? std::max(1.0f, std::floor(width)) : 0.0f;
}

inline BoxStyle ReadStyle(Element& e, float dp) {
    using enum PropertyId;
    BoxStyle s;
    s.display = DisplayOf(e);
    s.position = PositionOf(e);
    s.border_box = ReadKeyword(e, BoxSizing) == 1;
    s.overflow_x = std::clamp(ReadKeyword(e, OverflowX), 0, 3);
    s.overflow_y = std::clamp(ReadKeyword(e, OverflowY), 0, 3);
    s.width = ReadLength(e, Width, dp);
    s.height = ReadLength(e, Height, dp);
    s.min_width = ReadLength(e, MinWidth, dp);
    s.min_height = ReadLength(e, MinHeight, dp);
    s.max_width = ReadLength(e, MaxWidth, dp);
    s.max_height = ReadLength(e, MaxHeight, dp);
    const PropertyId margins[4] = {MarginTop, MarginRight, MarginBottom, MarginLeft};
    const PropertyId paddings[4] = {PaddingTop, PaddingRight, PaddingBottom, PaddingLeft};
    const PropertyId insets[4] = {Top, Right, Bottom, Left};
    const PropertyId borders[4] = {BorderTopWidth, BorderRightWidth, BorderBottomWidth, BorderLeftWidth};
    for (int i = 0; i < 4; ++i) {
        s.margin[i] = ReadLength(e, margins[i], dp);
        s.padding[i] = ReadLength(e, paddings[i], dp);
        s.inset[i] = ReadLength(e, insets[i], dp);
        Length border = ReadLength(e, borders[i], dp);
        s.border[i] = border.kind == Length::Px ? SnapBorder(border.value) : 0.0f;
    }
    s.flex_direction = std::clamp(ReadKeyword(e, FlexDirection), 0, 3);
    s.justify = std::clamp(ReadKeyword(e, JustifyContent), 0, 5);
    s.align_items = std::clamp(ReadKeyword(e, AlignItems), 0, 4);
    s.grow = std::max(0.0f, ReadNumber(e, FlexGrow, 0.0f));
    s.shrink = std::max(0.0f, ReadNumber(e, FlexShrink, 1.0f));
    s.basis = ReadLength(e, FlexBasis, dp);
    s.row_gap = ReadLength(e, RowGap, dp);
    s.column_gap = ReadLength(e, ColumnGap, dp);
    return s;
}

// A specified size as a border-box size.
inline float ToBorderBox(float specified, float edges, bool border_box) {
    return border_box ? std::max(specified, edges) : std::max(0.0f, specified) + edges;
}

inline float Clamp(float value, float low, float high) {
    return std::max(low, std::min(value, high));
}

// Border-box bounds of a size from min-* and max-* (a max of "none" is unbounded).
struct Bounds {
    float low = 0.0f, high = kUnbounded;
};
inline Bounds SizeBounds(Length min, Length max, float reference, float edges, bool border_box) {
    Bounds bounds;
    bounds.low = ToBorderBox(Resolve(min, reference), edges, border_box);
    if (!max.IsAuto() && !(max.kind == Length::Percent && reference < 0.0f))
        bounds.high = std::max(bounds.low, ToBorderBox(Resolve(max, reference), edges, border_box));
    return bounds;
}

// The position of `element`'s border box in `ancestor`'s border box, before scrolling.
inline Vector2f OffsetIn(Element* element, Element* ancestor) {
    Vector2f offset;
    for (Element* e = element; e && e != ancestor; e = Access::Parent(*e))
        offset = offset + Access::Box(*e).offset;
    return offset;
}

inline bool IsAncestorOrSelf(Element* ancestor, Element* element) {
    for (Element* e = element; e; e = Access::Parent(*e))
        if (e == ancestor)
            return true;
    return false;
}

// `from`'s border-box corner in `to`'s border box.
inline Vector2f Relative(Element* from, Element* to) {
    if (IsAncestorOrSelf(to, from))
        return OffsetIn(from, to);
    if (IsAncestorOrSelf(from, to))
        return Vector2f() - OffsetIn(to, from);
    return OffsetIn(from, nullptr) - OffsetIn(to, nullptr);
}

inline Element* TopOf(Element& element) {
    Element* top = &element;
    while (Access::Parent(*top))
        top = Access::Parent(*top);
    return top;
}

// The block an absolutely positioned element is placed in: the nearest positioned ancestor
// (the document for fixed elements, and when there is none).
inline Element* ContainingBlock(Element& element, int position) {
    Element* parent = Access::Parent(element);
    if (position == kFixed || !parent)
        return TopOf(element);
    for (Element* e = parent; e; e = Access::Parent(*e))
        if (!Access::Parent(*e) || PositionOf(*e) != kStatic)
            return e;
    return TopOf(element);
}

inline void Hide(Element& element) {
    ElementBox& box = Access::Box(element);
    if (box.displayed)
        box.geometry_dirty = true;
    box.displayed = false;
    box.needs_layout = false;
    box.descendant_needs_layout = false;
    box.has_layout = false; // laid out afresh when shown again
}

class LayoutEngine {
public:
    LayoutEngine(float dp_ratio, int pass, bool everything) : dp_(dp_ratio), pass_(pass), everything_(everything) {}

    void LayoutDocument(Element& document, Vector2i dimensions);

    // Lays out a subtree again with the inputs of its last layout, where it stands.
    void LayoutSubtree(Element& root, int depth);

private:
    struct PendingAbsolute {
        Element* element;
        Element* block;           // containing block
        Element* flow_parent;     // the element whose flow gave the static position
        Vector2f static_position; // margin-box corner in flow_parent's border box
        int depth;
    };

    struct ContentResult {
        float height = 0.0f;
        Vector2f extent; // of the content, from the content box's corner
    };

    void FinishPass();

    // Logged once per parent, however often the parent is laid out again.
    void TooDeep(Element& element);

    bool Reusable(ElementBox& box, const LayoutConstraints& constraints) const;

    // Starts a layout of the element's own boxes: it is laid out (and drawn again) from here.
    void BeginLayout(ElementBox& box);

    void Layout(Element& e, const LayoutConstraints& c, int depth);

    // A subtree kept as it was still holds absolutes placed in blocks above it; those blocks may
    // have changed, so they are placed again.
    void RequeueEscaping(Element& e, int depth);

    static int DepthBelow(Element& element, Element& ancestor);

    void LayoutAbsolutes(Element& block, std::size_t mark, bool take_all);

    void LayoutAbsolute(const PendingAbsolute& entry);

    void ApplyRelative(Element& child, float cb_width, float cb_height);

    void QueueAbsolute(Element& child, Element& flow_parent, Vector2f static_position, int depth);

    // ---- Block flow --------------------------------------------------------------------------

    ContentResult LayoutBlockFlow(Element& e, ElementBox& box, float cw, float ch, int depth);

    // ---- Inline flow -------------------------------------------------------------------------

    struct InlineItem {
        enum Kind : std::uint8_t { Word, Space, Break, Open, Close, Box } kind;
        Element* element; // text element, inline element or atomic box
        float width = 0.0f;
        float ascent = 0.0f, descent = 0.0f, line_height = 0.0f;
        bool breakable = true; // a line may end here (spaces) or around it (boxes)
        int first_glyph = 0, glyph_count = 0;
        float x = 0.0f; // placed, in the area's coordinates
        float baseline = 0.0f;
    };

    struct ShapedGlyph {
        FaceSize* face;
        const GlyphInfo* glyph;
        float x; // in its word
    };

    struct InlineBuilder {
        std::vector<InlineItem> items;
        std::vector<ShapedGlyph> glyphs;
        std::vector<Element*> elements; // every element placed by this flow, parents first
        bool measure_only = false;
        float width = 0.0f; // of the area, for the boxes inside
    };

    void AddText(Element& text, InlineBuilder& builder);

    void CollectInline(Element& element, InlineBuilder& builder, Element& area, int depth);

    static bool BreakBetween(const std::vector<InlineItem>& items, std::size_t k);

    // Lays out inline content in lines of `width` from `area_origin` (in `area`'s border box);
    // returns the height of the lines. `extent` grows to hold them, measured from `content_origin`.
    float LayoutInline(Element& area, const std::vector<Element*>& run, Vector2f area_origin, float width, int depth,
                       Vector2f& extent, Vector2f content_origin);

    float MeasureInline(Element& area, const std::vector<Element*>& run, int depth);

    // ---- Intrinsic widths --------------------------------------------------------------------

    // The border-box width an element takes when nothing limits it (no wrapping).
    float MaxContent(Element& e, int depth);

    Vector2f ImageSize(Element& e);

    float ImageWidthFromHeight(const BoxStyle& s, const LayoutConstraints& c, Vector2f intrinsic, float edges_h,
                               float edges_v);

    // ---- Flex boxes --------------------------------------------------------------------------

    struct FlexItem {
        Element* element = nullptr;
        bool text = false;
        float margin[4] = {0, 0, 0, 0};
        bool auto_margin[4] = {false, false, false, false};
        float base = 0.0f, hypothetical = 0.0f, target = 0.0f;
        Bounds main_bounds, cross_bounds;
        float grow = 0.0f, shrink = 1.0f;
        bool frozen = false, stretch = false;
        bool main_from_content = false; // the base size is the item's content's, not a given basis
        float cross = 0.0f;
    };

    // Lays out one item at a main size (and a cross size, or -1 for its own, which the line's
    // content may have decided); text items are laid out as one anonymous block.
    Vector2f LayoutFlexItem(Element& container, FlexItem& item, bool row, float main, float cross,
                            bool cross_from_content, float cw, float ch, int depth);

    ContentResult LayoutFlex(Element& e, const BoxStyle& s, ElementBox& box, float cw, float ch, int depth);

    // Grows or shrinks the items to fill `main` (the container's main size less the gaps),
    // freezing those that reach a bound, as flexible lengths are resolved in CSS.
    static void ResolveFlexibleLengths(std::vector<FlexItem>& items, float main, int main_start, int main_end,
                                       float hypothetical_sum);

    float dp_;
    int pass_;
    bool everything_;
    Element* pass_root_ = nullptr;
    std::vector<PendingAbsolute> pending_;
};

} // namespace Rml::Detail::layout
