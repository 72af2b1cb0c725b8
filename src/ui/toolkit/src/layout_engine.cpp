#include "layout_engine.h"

#include "text_shaping.h"
#include "toolkit_internal.h"
#include "ui_toolkit/element_document.h"
#include "ui_toolkit/element_text.h"
#include "ui_toolkit/system_interface.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Rml::Detail {

LayoutStatistics& GetLayoutStatistics() {
    static LayoutStatistics statistics;
    return statistics;
}

namespace {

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

float Resolve(Length length, float reference) {
    switch (length.kind) {
    case Length::Px:
        return length.value;
    case Length::Percent:
        return reference > 0.0f ? SaneLength(reference * length.value / 100.0f) : 0.0f;
    default:
        return 0.0f;
    }
}

Length ReadLength(Element& element, PropertyId id, float dp_ratio) {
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

int ReadKeyword(Element& element, PropertyId id) {
    const Property* property = element.GetProperty(id);
    return property->unit == Unit::KEYWORD ? property->Get<int>() : 0;
}

float ReadNumber(Element& element, PropertyId id, float fallback) {
    const Property* property = element.GetProperty(id);
    if (property->unit == Unit::KEYWORD)
        return fallback;
    float value = property->Get<float>();
    return std::isfinite(value) ? std::clamp(value, -kMaxLength, kMaxLength) : fallback;
}

int DisplayOf(Element& element) {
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

int PositionOf(Element& element) {
    return std::clamp(ReadKeyword(element, PropertyId::Position), 0, 3);
}

bool IsText(Element& element) {
    return element.GetTagName() == "#text";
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

BoxStyle ReadStyle(Element& e, float dp) {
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
        s.border[i] = border.kind == Length::Px ? std::max(0.0f, border.value) : 0.0f;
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
float ToBorderBox(float specified, float edges, bool border_box) {
    return border_box ? std::max(specified, edges) : std::max(0.0f, specified) + edges;
}

float Clamp(float value, float low, float high) {
    return std::max(low, std::min(value, high));
}

// Border-box bounds of a size from min-* and max-* (a max of "none" is unbounded).
struct Bounds {
    float low = 0.0f, high = kUnbounded;
};
Bounds SizeBounds(Length min, Length max, float reference, float edges, bool border_box) {
    Bounds bounds;
    bounds.low = ToBorderBox(Resolve(min, reference), edges, border_box);
    if (!max.IsAuto() && !(max.kind == Length::Percent && reference < 0.0f))
        bounds.high = std::max(bounds.low, ToBorderBox(Resolve(max, reference), edges, border_box));
    return bounds;
}

// The position of `element`'s border box in `ancestor`'s border box, before scrolling.
Vector2f OffsetIn(Element* element, Element* ancestor) {
    Vector2f offset;
    for (Element* e = element; e && e != ancestor; e = Access::Parent(*e))
        offset = offset + Access::Box(*e).offset;
    return offset;
}

bool IsAncestorOrSelf(Element* ancestor, Element* element) {
    for (Element* e = element; e; e = Access::Parent(*e))
        if (e == ancestor)
            return true;
    return false;
}

// `from`'s border-box corner in `to`'s border box.
Vector2f Relative(Element* from, Element* to) {
    if (IsAncestorOrSelf(to, from))
        return OffsetIn(from, to);
    if (IsAncestorOrSelf(from, to))
        return Vector2f() - OffsetIn(to, from);
    return OffsetIn(from, nullptr) - OffsetIn(to, nullptr);
}

Element* TopOf(Element& element) {
    Element* top = &element;
    while (Access::Parent(*top))
        top = Access::Parent(*top);
    return top;
}

// The block an absolutely positioned element is placed in: the nearest positioned ancestor
// (the document for fixed elements, and when there is none).
Element* ContainingBlock(Element& element, int position) {
    Element* parent = Access::Parent(element);
    if (position == kFixed || !parent)
        return TopOf(element);
    for (Element* e = parent; e; e = Access::Parent(*e))
        if (!Access::Parent(*e) || PositionOf(*e) != kStatic)
            return e;
    return TopOf(element);
}

void Hide(Element& element) {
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

    void LayoutDocument(Element& document, Vector2i dimensions) {
        pass_root_ = &document;
        LayoutConstraints constraints;
        constraints.cb_width = static_cast<float>(std::max(0, dimensions.x));
        constraints.cb_height = static_cast<float>(std::max(0, dimensions.y));
        Layout(document, constraints, 0);
        ElementBox& box = Access::Box(document);
        box.offset = {box.margin[kLeft], box.margin[kTop]};
        FinishPass();
    }

    // Lays out a subtree again with the inputs of its last layout, where it stands.
    void LayoutSubtree(Element& root, int depth) {
        pass_root_ = &root;
        ElementBox& box = Access::Box(root);
        Layout(root, box.constraints, depth);
        FinishPass();
    }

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

    void FinishPass() {
        // Absolutes still pending belong to blocks above the subtree, whose boxes stand.
        while (!pending_.empty()) {
            PendingAbsolute next = pending_.back();
            pending_.pop_back();
            LayoutAbsolute(next);
        }
    }

    // Logged once per parent, however often the parent is laid out again.
    void TooDeep(Element& element) {
        Hide(element);
        Element* parent = Access::Parent(element);
        ElementBox* parent_box = parent ? &Access::Box(*parent) : nullptr;
        if (parent_box && !parent_box->too_deep_logged) {
            Log::Message(Log::LT_WARNING,
                         "<%s> and what it holds are nested deeper than %d levels: not laid out or drawn",
                         element.GetTagName().c_str(), kMaxLayoutDepth);
            parent_box->too_deep_logged = true;
        }
    }

    bool Reusable(ElementBox& box, const LayoutConstraints& constraints) const {
        return !everything_ && box.has_layout && box.displayed && !box.needs_layout && !box.descendant_needs_layout &&
               box.constraints == constraints;
    }

    // Starts a layout of the element's own boxes: it is laid out (and drawn again) from here.
    void BeginLayout(ElementBox& box) {
        ++GetLayoutStatistics().elements_laid_out;
        box.has_layout = true;
        box.displayed = true;
        box.pass = pass_;
        box.needs_layout = false;
        box.descendant_needs_layout = false;
        box.geometry_dirty = true;
        box.out_of_flow = false;
        box.glyphs.clear();
        box.fragments.clear();
    }

    void Layout(Element& e, const LayoutConstraints& c, int depth) {
        ElementBox& box = Access::Box(e);
        if (Reusable(box, c)) {
            RequeueEscaping(e, depth);
            return;
        }
        bool out_of_flow = box.out_of_flow; // kept: the parent's flow decides it
        BeginLayout(box);
        box.out_of_flow = out_of_flow;
        box.constraints = c;

        BoxStyle s = ReadStyle(e, dp_);
        std::size_t mark = pending_.size();
        const float cbw = std::max(0.0f, c.cb_width);
        for (int i = 0; i < 4; ++i) {
            box.padding[i] = std::max(0.0f, Resolve(s.padding[i], cbw));
            box.border[i] = s.border[i];
            box.margin[i] = Resolve(s.margin[i], cbw);
        }
        const float edges_h = box.padding.Horizontal() + box.border.Horizontal();
        const float edges_v = box.padding.Vertical() + box.border.Vertical();
        const bool image = e.GetTagName() == "img";
        Vector2f intrinsic = image ? ImageSize(e) : Vector2f();

        Bounds width_bounds = SizeBounds(s.min_width, s.max_width, cbw, edges_h, s.border_box);
        Bounds height_bounds = SizeBounds(s.min_height, s.max_height, c.cb_height, edges_v, s.border_box);
        float width;
        if (c.forced_width >= 0.0f) {
            width = std::max(c.forced_width, edges_h);
        } else {
            if (!s.width.IsAuto())
                width = ToBorderBox(Resolve(s.width, cbw), edges_h, s.border_box);
            else if (image && !s.height.IsAuto() && intrinsic.y > 0.0f)
                width = ImageWidthFromHeight(s, c, intrinsic, edges_h, edges_v);
            else if (c.shrink_to_fit || image)
                width = std::min(MaxContent(e, depth), std::max(cbw - box.margin.Horizontal(), edges_h));
            else
                width = cbw - box.margin.Horizontal();
            width = Clamp(width, std::max(width_bounds.low, edges_h), width_bounds.high);
        }

        float height = -1.0f;
        if (c.forced_height >= 0.0f)
            height = std::max(c.forced_height, edges_v);
        else if (s.height.kind == Length::Px || (s.height.kind == Length::Percent && c.cb_height >= 0.0f))
            height = Clamp(ToBorderBox(Resolve(s.height, c.cb_height), edges_v, s.border_box),
                           std::max(height_bounds.low, edges_v), height_bounds.high);

        box.clips = s.overflow_x != kVisible || s.overflow_y != kVisible;
        box.scrollbar_width = s.overflow_y == kScroll ? kScrollbarWidth : 0.0f;
        box.scrollbar_height = s.overflow_x == kScroll ? kScrollbarWidth : 0.0f;
        for (int attempt = 0;; ++attempt) {
            float content_w = std::max(0.0f, width - edges_h - box.scrollbar_width);
            float content_h = height >= 0.0f ? std::max(0.0f, height - edges_v - box.scrollbar_height) : -1.0f;
            ContentResult content;
            if (image) {
                content.height = intrinsic.x > 0.0f ? intrinsic.y * content_w / intrinsic.x : 0.0f;
            } else if (s.display == kFlex || s.display == kInlineFlex) {
                content = LayoutFlex(e, s, box, content_w, content_h, depth);
            } else {
                content = LayoutBlockFlow(e, box, content_w, content_h, depth);
            }
            float used_height = height;
            if (used_height < 0.0f)
                used_height = Clamp(content.height + edges_v + box.scrollbar_height,
                                    std::max(height_bounds.low, edges_v), height_bounds.high);
            box.size = {width, used_height};
            Vector2f client = box.ClientSize();
            box.scroll_size = {
                std::max(client.x, content.extent.x + box.padding.Horizontal()),
                std::max(client.y, content.extent.y + box.padding.Vertical()),
            };
            if (attempt == 0 && box.clips) {
                bool vertical = s.overflow_y == kAuto && box.scrollbar_width == 0.0f &&
                                box.scroll_size.y > client.y + 0.5f && client.x > kScrollbarWidth;
                bool horizontal = s.overflow_x == kAuto && box.scrollbar_height == 0.0f &&
                                  box.scroll_size.x > client.x + 0.5f && client.y > kScrollbarWidth;
                if (vertical || horizontal) {
                    box.scrollbar_width = vertical ? kScrollbarWidth : box.scrollbar_width;
                    box.scrollbar_height = horizontal ? kScrollbarWidth : box.scrollbar_height;
                    continue; // lay the content out again in the narrower client area
                }
            }
            break;
        }
        float& scroll_top = Access::ScrollTop(e);
        scroll_top = Clamp(scroll_top, 0.0f, std::max(0.0f, box.scroll_size.y - box.ClientSize().y));

        bool block = s.position != kStatic || !Access::Parent(e) || &e == pass_root_;
        if (block)
            LayoutAbsolutes(e, mark, &e == pass_root_);
        box.escaping.clear();
        for (std::size_t i = mark; i < pending_.size(); ++i)
            box.escaping.push_back(pending_[i].element);
    }

    // A subtree kept as it was still holds absolutes placed in blocks above it; those blocks may
    // have changed, so they are placed again.
    void RequeueEscaping(Element& e, int depth) {
        ElementBox& box = Access::Box(e);
        for (Element* element : box.escaping) {
            // Only what is still inside the subtree (an element removed since took its parent
            // through a layout of its own, which rebuilt this list).
            if (!IsAncestorOrSelf(&e, element) || element == &e)
                continue;
            ElementBox& absolute = Access::Box(*element);
            int position = PositionOf(*element);
            pending_.push_back({element, ContainingBlock(*element, position), Access::Parent(*element),
                                absolute.static_position, depth + DepthBelow(*element, e)});
        }
    }

    static int DepthBelow(Element& element, Element& ancestor) {
        int depth = 0;
        for (Element* e = &element; e && e != &ancestor; e = Access::Parent(*e))
            ++depth;
        return depth;
    }

    void LayoutAbsolutes(Element& block, std::size_t mark, bool take_all) {
        for (std::size_t i = mark; i < pending_.size();) {
            if (pending_[i].block == &block || take_all) {
                PendingAbsolute next = pending_[i];
                pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
                LayoutAbsolute(next);
            } else {
                ++i;
            }
        }
    }

    void LayoutAbsolute(const PendingAbsolute& entry) {
        Element& a = *entry.element;
        Element& block = *entry.block;
        ElementBox& block_box = Access::Box(block);
        const Vector2f cb = block_box.PaddingSize();
        BoxStyle s = ReadStyle(a, dp_);
        float inset[4];
        for (int i = 0; i < 4; ++i)
            inset[i] = Resolve(s.inset[i], i == kTop || i == kBottom ? cb.y : cb.x);
        const bool left = !s.inset[kLeft].IsAuto(), right = !s.inset[kRight].IsAuto();
        const bool top = !s.inset[kTop].IsAuto(), bottom = !s.inset[kBottom].IsAuto();
        float margin[4];
        for (int i = 0; i < 4; ++i)
            margin[i] = Resolve(s.margin[i], cb.x);

        LayoutConstraints c;
        c.cb_width = cb.x;
        c.cb_height = cb.y;
        c.shrink_to_fit = true;
        if (s.width.IsAuto() && left && right) {
            c.forced_width = std::max(0.0f, cb.x - inset[kLeft] - inset[kRight] - margin[kLeft] - margin[kRight]);
            c.shrink_to_fit = false;
        }
        if (s.height.IsAuto() && top && bottom)
            c.forced_height = std::max(0.0f, cb.y - inset[kTop] - inset[kBottom] - margin[kTop] - margin[kBottom]);
        Layout(a, c, entry.depth);
        ElementBox& box = Access::Box(a);
        box.out_of_flow = true;

        // The static position in the block's padding box, for sides left auto.
        Vector2f static_position =
            entry.static_position + Relative(entry.flow_parent, &block) - block_box.PaddingOrigin();
        auto place = [&](int start, int end, bool has_start, bool has_end, float available, float size,
                         float static_value) {
            // Auto margins centre a box whose both sides and size are given.
            if (has_start && has_end) {
                float free = available - inset[start] - inset[end] - size - margin[start] - margin[end];
                bool auto_start = s.margin[start].IsAuto(), auto_end = s.margin[end].IsAuto();
                if (auto_start && auto_end) {
                    margin[start] = margin[end] = free / 2.0f;
                } else if (auto_start) {
                    margin[start] = free;
                } else if (auto_end) {
                    margin[end] = free;
                }
            }
            if (has_start)
                return inset[start] + margin[start];
            if (has_end)
                return available - inset[end] - margin[end] - size;
            return static_value + margin[start];
        };
        float x = place(kLeft, kRight, left, right, cb.x, box.size.x, static_position.x);
        float y = place(kTop, kBottom, top, bottom, cb.y, box.size.y, static_position.y);
        for (int i = 0; i < 4; ++i)
            box.margin[i] = margin[i];
        Element* parent = Access::Parent(a);
        Vector2f in_block = block_box.PaddingOrigin() + Vector2f(x, y);
        box.offset = parent ? in_block - Relative(parent, &block) : in_block;
        // Remembered so the box can be placed again when only its block changes.
        box.static_position = entry.static_position + (parent ? Relative(entry.flow_parent, parent) : Vector2f());
    }

    void ApplyRelative(Element& child, float cb_width, float cb_height) {
        if (PositionOf(child) != kRelative)
            return;
        Length left = ReadLength(child, PropertyId::Left, dp_), right = ReadLength(child, PropertyId::Right, dp_);
        Length top = ReadLength(child, PropertyId::Top, dp_), bottom = ReadLength(child, PropertyId::Bottom, dp_);
        float dx = !left.IsAuto() ? Resolve(left, cb_width) : !right.IsAuto() ? -Resolve(right, cb_width) : 0.0f;
        float height = std::max(cb_height, 0.0f);
        float dy = !top.IsAuto() ? Resolve(top, height) : !bottom.IsAuto() ? -Resolve(bottom, height) : 0.0f;
        ElementBox& box = Access::Box(child);
        box.offset = box.offset + Vector2f(dx, dy);
    }

    void QueueAbsolute(Element& child, Element& flow_parent, Vector2f static_position, int depth) {
        int position = PositionOf(child);
        pending_.push_back({&child, ContainingBlock(child, position), &flow_parent, static_position, depth});
    }

    // ---- Block flow --------------------------------------------------------------------------

    ContentResult LayoutBlockFlow(Element& e, ElementBox& box, float cw, float ch, int depth) {
        const Vector2f origin = box.PaddingOrigin() + Vector2f(box.padding[kLeft], box.padding[kTop]);
        ContentResult result;
        float y = 0.0f;
        std::vector<Element*> run;
        auto flush = [&] {
            if (run.empty())
                return;
            y += LayoutInline(e, run, origin + Vector2f(0.0f, y), cw, depth, result.extent, origin);
            run.clear();
        };
        for (const ElementPtr& owned : Access::Children(e)) {
            Element& child = *owned;
            if (depth + 1 >= kMaxLayoutDepth) {
                TooDeep(child);
                continue;
            }
            if (IsText(child)) {
                run.push_back(&child);
                continue;
            }
            int display = DisplayOf(child);
            if (display == kDisplayNone) {
                Hide(child);
                continue;
            }
            int position = PositionOf(child);
            if (position == kAbsolute || position == kFixed) {
                QueueAbsolute(child, e, origin + Vector2f(0.0f, y), depth + 1);
                continue;
            }
            if (display != kBlock && display != kFlex) {
                run.push_back(&child);
                continue;
            }
            flush();
            LayoutConstraints c;
            c.cb_width = cw;
            c.cb_height = ch;
            Layout(child, c, depth + 1);
            ElementBox& child_box = Access::Box(child);
            child_box.out_of_flow = false;
            // Auto side margins share the room left beside a block.
            Length margin_left = ReadLength(child, PropertyId::MarginLeft, dp_);
            Length margin_right = ReadLength(child, PropertyId::MarginRight, dp_);
            float free = cw - child_box.size.x - child_box.margin.Horizontal();
            if (margin_left.IsAuto() && margin_right.IsAuto()) {
                child_box.margin[kLeft] += std::max(0.0f, free) / 2.0f;
                child_box.margin[kRight] += std::max(0.0f, free) / 2.0f;
            } else if (margin_left.IsAuto()) {
                child_box.margin[kLeft] += std::max(0.0f, free);
            } else if (margin_right.IsAuto()) {
                child_box.margin[kRight] += std::max(0.0f, free);
            }
            child_box.offset = origin + Vector2f(child_box.margin[kLeft], y + child_box.margin[kTop]);
            y += child_box.margin.Vertical() + child_box.size.y;
            result.extent.x = std::max(result.extent.x, child_box.margin.Horizontal() + child_box.size.x);
            result.extent.y = std::max(result.extent.y, y);
            ApplyRelative(child, cw, ch);
        }
        flush();
        result.height = y;
        result.extent.y = std::max(result.extent.y, y);
        return result;
    }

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

    void AddText(Element& text, InlineBuilder& builder) {
        ElementBox& box = Access::Box(text);
        FontSet fonts = ResolveFonts(text, dp_);
        if (!builder.measure_only) {
            BeginLayout(box);
            builder.elements.push_back(&text);
        }
        if (!fonts) {
            box.fonts = FontSet();
            return; // no face is loaded: text takes no room
        }
        TextStyle style = ResolveTextStyle(text, fonts, dp_);
        std::u32string characters = DecodeUtf8(static_cast<ElementText&>(text).GetText());
        ApplyTextTransform(characters, style.transform);
        const bool collapse = style.white_space == WhiteSpace::Normal || style.white_space == WhiteSpace::Nowrap ||
                              style.white_space == WhiteSpace::PreLine;
        const bool keep_newlines = !collapse || style.white_space == WhiteSpace::PreLine;
        const bool wrap = style.white_space != WhiteSpace::Nowrap && style.white_space != WhiteSpace::Pre;
        InlineItem base{InlineItem::Word, &text};
        base.ascent = style.ascent;
        base.descent = style.descent;
        base.line_height = style.line_height;
        const float space_width = fonts.Find(U' ').second->advance + style.letter_spacing;

        auto ends_with_collapsible_space = [&] {
            for (auto it = builder.items.rbegin(); it != builder.items.rend(); ++it) {
                if (it->kind == InlineItem::Space)
                    return it->breakable || collapse;
                if (it->kind != InlineItem::Open && it->kind != InlineItem::Close)
                    return it->kind == InlineItem::Break;
            }
            return true; // the start of the flow
        };
        std::size_t i = 0;
        while (i < characters.size()) {
            char32_t c = characters[i];
            bool newline = c == U'\n';
            bool space = c == U' ' || c == U'\t' || c == U'\r' || c == U'\f' || (newline && !keep_newlines);
            if (newline && keep_newlines) {
                InlineItem item = base;
                item.kind = InlineItem::Break;
                builder.items.push_back(item);
                ++i;
                continue;
            }
            if (space) {
                if (collapse) {
                    while (i < characters.size() &&
                           (characters[i] == U' ' || characters[i] == U'\t' || characters[i] == U'\r' ||
                            characters[i] == U'\f' || (characters[i] == U'\n' && !keep_newlines)))
                        ++i;
                    if (ends_with_collapsible_space())
                        continue;
                } else {
                    ++i;
                }
                InlineItem item = base;
                item.kind = InlineItem::Space;
                item.width = space_width;
                item.breakable = wrap;
                builder.items.push_back(item);
                continue;
            }
            InlineItem item = base;
            item.first_glyph = static_cast<int>(builder.glyphs.size());
            float x = 0.0f;
            FaceSize* previous_face = nullptr;
            std::uint32_t previous_index = 0;
            while (i < characters.size()) {
                char32_t ch = characters[i];
                if (ch == U' ' || ch == U'\t' || ch == U'\r' || ch == U'\f' || ch == U'\n')
                    break;
                auto [face, glyph] = fonts.Find(ch);
                if (face == previous_face)
                    x += face->Kerning(previous_index, glyph->index);
                builder.glyphs.push_back({face, glyph, x});
                x += glyph->advance + style.letter_spacing;
                previous_face = face;
                previous_index = glyph->index;
                ++i;
            }
            item.glyph_count = static_cast<int>(builder.glyphs.size()) - item.first_glyph;
            item.width = x;
            builder.items.push_back(item);
        }
        box.fonts = std::move(fonts);
    }

    void CollectInline(Element& element, InlineBuilder& builder, Element& area, int depth) {
        if (depth >= kMaxLayoutDepth) {
            TooDeep(element);
            return;
        }
        if (IsText(element)) {
            AddText(element, builder);
            return;
        }
        int display = DisplayOf(element);
        if (display == kDisplayNone) {
            if (!builder.measure_only)
                Hide(element);
            return;
        }
        int position = PositionOf(element);
        if (position == kAbsolute || position == kFixed) {
            if (!builder.measure_only)
                QueueAbsolute(element, area, Vector2f(), depth);
            return;
        }
        ElementBox& box = Access::Box(element);
        if (element.GetTagName() == "br") {
            if (!builder.measure_only) {
                BeginLayout(box);
                box.size = Vector2f();
                builder.elements.push_back(&element);
            }
            builder.items.push_back({InlineItem::Break, &element});
            return;
        }
        if (display == kInline) {
            FontSet fonts = ResolveFonts(element, dp_);
            TextStyle style = ResolveTextStyle(element, fonts, dp_);
            BoxStyle s = ReadStyle(element, dp_);
            if (!builder.measure_only) {
                BeginLayout(box);
                for (int i = 0; i < 4; ++i) {
                    box.padding[i] = std::max(0.0f, Resolve(s.padding[i], builder.width));
                    box.border[i] = s.border[i];
                    box.margin[i] = Resolve(s.margin[i], builder.width);
                }
                box.clips = false;
                box.scrollbar_width = box.scrollbar_height = 0.0f;
                builder.elements.push_back(&element);
            }
            InlineItem open{InlineItem::Open, &element};
            open.ascent = style.ascent;
            open.descent = style.descent;
            open.line_height = style.line_height;
            open.breakable = false;
            open.width = Resolve(s.margin[kLeft], builder.width) + s.border[kLeft] +
                         std::max(0.0f, Resolve(s.padding[kLeft], builder.width));
            builder.items.push_back(open);
            for (const ElementPtr& child : Access::Children(element))
                CollectInline(*child, builder, area, depth + 1);
            InlineItem close = open;
            close.kind = InlineItem::Close;
            close.width = Resolve(s.margin[kRight], builder.width) + s.border[kRight] +
                          std::max(0.0f, Resolve(s.padding[kRight], builder.width));
            builder.items.push_back(close);
            return;
        }
        // An atomic box: inline-block, inline-flex, an image, or a block inside an inline.
        InlineItem item{InlineItem::Box, &element};
        if (builder.measure_only) {
            BoxStyle s = ReadStyle(element, dp_);
            item.width = MaxContent(element, depth) + Resolve(s.margin[kLeft], 0.0f) + Resolve(s.margin[kRight], 0.0f);
        } else {
            LayoutConstraints c;
            c.cb_width = builder.width;
            c.shrink_to_fit = display != kBlock && display != kFlex;
            Layout(element, c, depth);
            box.out_of_flow = false;
            item.width = box.size.x + box.margin.Horizontal();
            item.ascent = box.size.y + box.margin.Vertical();
            builder.elements.push_back(&element);
        }
        builder.items.push_back(item);
    }

    static bool BreakBetween(const std::vector<InlineItem>& items, std::size_t k) {
        const InlineItem& before = items[k - 1];
        const InlineItem& after = items[k];
        // A line may end after a space (which then hangs at its end), never before one.
        if (after.kind == InlineItem::Break)
            return true;
        if (before.kind == InlineItem::Space)
            return before.breakable;
        if (after.kind == InlineItem::Space)
            return false;
        return (before.kind == InlineItem::Box && before.breakable) ||
               (after.kind == InlineItem::Box && after.breakable);
    }

    // Lays out inline content in lines of `width` from `area_origin` (in `area`'s border box);
    // returns the height of the lines. `extent` grows to hold them, measured from `content_origin`.
    float LayoutInline(Element& area, const std::vector<Element*>& run, Vector2f area_origin, float width, int depth,
                       Vector2f& extent, Vector2f content_origin) {
        InlineBuilder builder;
        builder.width = width;
        for (Element* element : run)
            CollectInline(*element, builder, area, depth + 1);
        std::vector<InlineItem>& items = builder.items;

        FontSet strut_fonts = ResolveFonts(area, dp_);
        TextStyle strut = ResolveTextStyle(area, strut_fonts, dp_);
        int align = std::clamp(area.GetProperty<int>(PropertyId::TextAlign), 0, 3);

        struct Line {
            std::size_t first, end; // items [first, end)
            float width;
        };
        std::vector<Line> lines;
        std::size_t i = 0;
        while (i < items.size() || lines.empty()) {
            Line line{i, i, 0.0f};
            // Spaces that could break do not start a line.
            while (i < items.size() && items[i].kind == InlineItem::Space && items[i].breakable)
                ++i;
            line.first = i;
            float x = 0.0f, content_width = 0.0f;
            bool has_content = false;
            while (i < items.size()) {
                if (items[i].kind == InlineItem::Break) {
                    ++i;
                    break;
                }
                std::size_t j = i + 1;
                while (j < items.size() && !BreakBetween(items, j))
                    ++j;
                // The unit's width up to its last item that is not a space: trailing spaces hang.
                float unit = 0.0f, unit_content = 0.0f;
                bool only_spaces = true;
                for (std::size_t k = i; k < j; ++k) {
                    unit += items[k].width;
                    if (items[k].kind != InlineItem::Space) {
                        unit_content = unit;
                        only_spaces = false;
                    }
                }
                if (has_content && !only_spaces && x + unit_content > width + 0.01f &&
                    items[i].kind != InlineItem::Close)
                    break;
                for (std::size_t k = i; k < j; ++k) {
                    x += items[k].width;
                    if (items[k].kind != InlineItem::Space) {
                        content_width = x;
                        has_content = has_content || items[k].kind != InlineItem::Open;
                    }
                }
                i = j;
            }
            line.end = i;
            line.width = content_width;
            lines.push_back(line);
            if (i >= items.size())
                break;
        }

        // Vertical placement: each item's box around the baseline, leading split above and below.
        float y = 0.0f;
        auto above = [](const InlineItem& item) {
            if (item.kind == InlineItem::Box)
                return item.ascent;
            return item.ascent + (item.line_height - item.ascent - item.descent) / 2.0f;
        };
        auto below = [](const InlineItem& item) {
            if (item.kind == InlineItem::Box)
                return 0.0f;
            return item.descent + (item.line_height - item.ascent - item.descent) / 2.0f;
        };
        InlineItem strut_item{InlineItem::Word, &area};
        strut_item.ascent = strut.ascent;
        strut_item.descent = strut.descent;
        strut_item.line_height = strut.line_height;

        // Fragments of inline elements, in the area's coordinates, line by line.
        struct OpenFragment {
            Element* element;
            float start;
            const InlineItem* open;
        };
        std::vector<OpenFragment> open_stack;
        auto add_fragment = [&](const OpenFragment& fragment, float end, float baseline) {
            ElementBox& box = Access::Box(*fragment.element);
            float left = fragment.start, right = end;
            float top = baseline - fragment.open->ascent - box.padding[kTop] - box.border[kTop];
            float bottom = baseline + fragment.open->descent + box.padding[kBottom] + box.border[kBottom];
            box.fragments.push_back({{left, top}, {std::max(0.0f, right - left), bottom - top}});
        };
        std::vector<Rectangle> text_rects(builder.elements.size());

        for (const Line& line : lines) {
            float max_above = above(strut_item), max_below = below(strut_item);
            std::size_t end = line.end;
            for (std::size_t k = line.first; k < end; ++k) {
                max_above = std::max(max_above, above(items[k]));
                max_below = std::max(max_below, below(items[k]));
            }
            float baseline = y + max_above;
            float shift = align == 1 ? width - line.width : align == 2 ? (width - line.width) / 2.0f : 0.0f;
            float x = shift;
            for (OpenFragment& fragment : open_stack)
                fragment.start = x;
            for (std::size_t k = line.first; k < end; ++k) {
                InlineItem& item = items[k];
                item.x = x;
                item.baseline = baseline;
                if (item.kind == InlineItem::Open) {
                    ElementBox& box = Access::Box(*item.element);
                    open_stack.push_back({item.element, x + box.margin[kLeft], &item});
                } else if (item.kind == InlineItem::Close) {
                    ElementBox& box = Access::Box(*item.element);
                    for (std::size_t f = open_stack.size(); f-- > 0;) {
                        if (open_stack[f].element == item.element) {
                            add_fragment(open_stack[f], x + item.width - box.margin[kRight], baseline);
                            open_stack.erase(open_stack.begin() + static_cast<std::ptrdiff_t>(f));
                            break;
                        }
                    }
                }
                if (item.kind != InlineItem::Space || k + 1 < end)
                    x += item.width;
            }
            for (const OpenFragment& fragment : open_stack)
                add_fragment(fragment, shift + line.width, baseline);
            y += max_above + max_below;
            extent.x = std::max(extent.x, area_origin.x - content_origin.x + shift + line.width);
        }
        extent.y = std::max(extent.y, area_origin.y - content_origin.y + y);
        if (builder.measure_only)
            return y;

        // Boxes and rectangles in the area's coordinates; then offsets relative to each parent.
        for (std::size_t k = 0; k < builder.elements.size(); ++k)
            Access::Box(*builder.elements[k]).flow_index = static_cast<int>(k);
        auto index_of = [&](Element* element) -> int {
            int index = Access::Box(*element).flow_index;
            return index >= 0 && static_cast<std::size_t>(index) < builder.elements.size() &&
                           builder.elements[static_cast<std::size_t>(index)] == element
                       ? index
                       : -1;
        };
        std::vector<bool> seen(builder.elements.size(), false);
        auto include = [&](int index, Rectangle rect) {
            if (index < 0)
                return;
            Rectangle& r = text_rects[static_cast<std::size_t>(index)];
            if (!seen[static_cast<std::size_t>(index)]) {
                r = rect;
                seen[static_cast<std::size_t>(index)] = true;
                return;
            }
            Vector2f low(std::min(r.position.x, rect.position.x), std::min(r.position.y, rect.position.y));
            Vector2f high(std::max(r.position.x + r.size.x, rect.position.x + rect.size.x),
                          std::max(r.position.y + r.size.y, rect.position.y + rect.size.y));
            r = {low, high - low};
        };
        for (const InlineItem& item : items) {
            int index = index_of(item.element);
            if (item.kind == InlineItem::Word || (item.kind == InlineItem::Space && IsText(*item.element))) {
                float top = item.baseline - above(item);
                include(index, {{item.x, top}, {item.width, above(item) + below(item)}});
            } else if (item.kind == InlineItem::Box) {
                ElementBox& box = Access::Box(*item.element);
                include(index,
                        {{item.x + box.margin[kLeft], item.baseline - item.ascent + box.margin[kTop]}, box.size});
            } else if (item.kind == InlineItem::Break && !IsText(*item.element)) {
                include(index, {{item.x, item.baseline}, {0.0f, 0.0f}});
            }
        }
        for (std::size_t k = 0; k < builder.elements.size(); ++k) {
            ElementBox& box = Access::Box(*builder.elements[k]);
            for (const Rectangle& fragment : box.fragments)
                include(static_cast<int>(k), fragment);
            if (!seen[k])
                text_rects[k] = {{0.0f, 0.0f}, {0.0f, 0.0f}};
        }
        // Glyphs, relative to their text element.
        for (const InlineItem& item : items) {
            if (item.kind != InlineItem::Word)
                continue;
            int index = index_of(item.element);
            ElementBox& box = Access::Box(*item.element);
            Vector2f origin = text_rects[static_cast<std::size_t>(index)].position;
            for (int g = item.first_glyph; g < item.first_glyph + item.glyph_count; ++g) {
                const ShapedGlyph& glyph = builder.glyphs[static_cast<std::size_t>(g)];
                box.glyphs.push_back(
                    {{item.x + glyph.x - origin.x, item.baseline - origin.y}, glyph.face, glyph.glyph});
            }
        }
        for (std::size_t k = builder.elements.size(); k-- > 0;) {
            Element& element = *builder.elements[k];
            ElementBox& box = Access::Box(element);
            Rectangle rect = text_rects[k];
            Element* parent = Access::Parent(element);
            int parent_index = parent ? index_of(parent) : -1;
            Vector2f parent_origin = parent_index >= 0 ? text_rects[static_cast<std::size_t>(parent_index)].position
                                                       : Vector2f() - area_origin;
            box.offset = rect.position - parent_origin;
            if (IsText(element) || DisplayOf(element) == kInline || element.GetTagName() == "br") {
                box.size = rect.size;
                for (Rectangle& fragment : box.fragments)
                    fragment.position = fragment.position - rect.position;
            }
            if (PositionOf(element) == kRelative)
                ApplyRelative(element, width, -1.0f);
        }
        return y;
    }

    float MeasureInline(Element& area, const std::vector<Element*>& run, int depth) {
        InlineBuilder builder;
        builder.measure_only = true;
        builder.width = kMaxLength;
        for (Element* element : run)
            CollectInline(*element, builder, area, depth + 1);
        float widest = 0.0f, x = 0.0f, content = 0.0f;
        bool at_start = true;
        for (const InlineItem& item : builder.items) {
            if (item.kind == InlineItem::Break) {
                widest = std::max(widest, content);
                x = content = 0.0f;
                at_start = true;
                continue;
            }
            if (item.kind == InlineItem::Space && item.breakable && at_start)
                continue;
            x += item.width;
            if (item.kind != InlineItem::Space)
                content = x;
            at_start = false;
        }
        return std::max(widest, content);
    }

    // ---- Intrinsic widths --------------------------------------------------------------------

    // The border-box width an element takes when nothing limits it (no wrapping).
    float MaxContent(Element& e, int depth) {
        ElementBox& box = Access::Box(e);
        if (box.max_content_pass == pass_)
            return box.max_content;
        BoxStyle s = ReadStyle(e, dp_);
        float edges = s.border[kLeft] + s.border[kRight] + std::max(0.0f, Resolve(s.padding[kLeft], 0.0f)) +
                      std::max(0.0f, Resolve(s.padding[kRight], 0.0f));
        if (s.overflow_y == kScroll)
            edges += kScrollbarWidth;
        float content = 0.0f;
        if (s.width.kind == Length::Px) {
            content = ToBorderBox(s.width.value, edges, s.border_box) - edges;
        } else if (e.GetTagName() == "img") {
            Vector2f size = ImageSize(e);
            content = size.x;
            if (s.height.kind == Length::Px && size.y > 0.0f)
                content = size.x * (ToBorderBox(s.height.value, 0.0f, false)) / size.y;
        } else if (depth < kMaxLayoutDepth) {
            bool flex = s.display == kFlex || s.display == kInlineFlex;
            bool row = s.flex_direction == 0 || s.flex_direction == 1;
            std::vector<Element*> run;
            int items = 0;
            auto flush = [&] {
                if (!run.empty())
                    content = std::max(content, MeasureInline(e, run, depth));
                run.clear();
            };
            for (const ElementPtr& owned : Access::Children(e)) {
                Element& child = *owned;
                float child_width;
                if (IsText(child)) {
                    if (!flex) {
                        run.push_back(&child);
                        continue;
                    }
                    child_width = MeasureInline(e, {&child}, depth);
                } else {
                    int display = DisplayOf(child);
                    int position = PositionOf(child);
                    if (display == kDisplayNone || position == kAbsolute || position == kFixed)
                        continue;
                    if (!flex && display != kBlock && display != kFlex) {
                        run.push_back(&child);
                        continue;
                    }
                    flush();
                    BoxStyle cs = ReadStyle(child, dp_);
                    child_width = MaxContent(child, depth + 1) + Resolve(cs.margin[kLeft], 0.0f) +
                                  Resolve(cs.margin[kRight], 0.0f);
                }
                if (flex && row) {
                    content += child_width;
                    ++items;
                } else {
                    content = std::max(content, child_width);
                }
            }
            flush();
            if (flex && row && items > 1)
                content += Resolve(s.column_gap, 0.0f) * static_cast<float>(items - 1);
        }
        Bounds bounds = SizeBounds(s.min_width, s.max_width, -1.0f, edges, s.border_box);
        box.max_content = Clamp(content + edges, bounds.low, bounds.high);
        box.max_content_pass = pass_;
        return box.max_content;
    }

    Vector2f ImageSize(Element& e) {
        ElementBox& box = Access::Box(e);
        String source = e.GetAttribute<String>("src", String());
        TextureHandle handle = 0;
        Vector2i dimensions;
        box.image_source = source;
        box.image_loaded = !source.empty() && GetSourceTexture(source, handle, dimensions);
        if (!box.image_loaded)
            return {};
        return {static_cast<float>(std::max(0, dimensions.x)), static_cast<float>(std::max(0, dimensions.y))};
    }

    float ImageWidthFromHeight(const BoxStyle& s, const LayoutConstraints& c, Vector2f intrinsic, float edges_h,
                               float edges_v) {
        if (s.height.kind == Length::Percent && c.cb_height < 0.0f)
            return intrinsic.x + edges_h;
        float content_height = ToBorderBox(Resolve(s.height, c.cb_height), edges_v, s.border_box) - edges_v;
        return intrinsic.x * content_height / intrinsic.y + edges_h;
    }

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
        float cross = 0.0f;
    };

    // Lays out one item at a main size (and a cross size, or -1 for its own); text items are
    // laid out as one anonymous block.
    Vector2f LayoutFlexItem(Element& container, FlexItem& item, bool row, float main, float cross, float cw, float ch,
                            int depth) {
        if (item.text) {
            Vector2f extent;
            float width = row ? main : (cross >= 0.0f ? cross : MeasureInline(container, {item.element}, depth));
            float height = LayoutInline(container, {item.element}, Vector2f(), width, depth, extent, Vector2f());
            return {width, row ? height : main};
        }
        LayoutConstraints c;
        c.cb_width = cw;
        c.cb_height = ch;
        c.forced_width = row ? main : cross;
        c.forced_height = row ? cross : main;
        c.shrink_to_fit = c.forced_width < 0.0f;
        Layout(*item.element, c, depth + 1);
        Access::Box(*item.element).out_of_flow = false;
        return Access::Box(*item.element).size;
    }

    ContentResult LayoutFlex(Element& e, const BoxStyle& s, ElementBox& box, float cw, float ch, int depth) {
        const Vector2f origin = box.PaddingOrigin() + Vector2f(box.padding[kLeft], box.padding[kTop]);
        const bool row = s.flex_direction == 0 || s.flex_direction == 1;
        const bool reverse = s.flex_direction == 1 || s.flex_direction == 3;
        const float main_size = row ? cw : ch;
        const float cross_size = row ? ch : cw;
        const int main_start = row ? kLeft : kTop, main_end = row ? kRight : kBottom;
        const int cross_start = row ? kTop : kLeft, cross_end = row ? kBottom : kRight;
        const float gap = std::max(0.0f, Resolve(row ? s.column_gap : s.row_gap, std::max(main_size, 0.0f)));

        std::vector<FlexItem> items;
        for (const ElementPtr& owned : Access::Children(e)) {
            Element& child = *owned;
            if (depth + 1 >= kMaxLayoutDepth) {
                TooDeep(child);
                continue;
            }
            FlexItem item;
            item.element = &child;
            if (IsText(child)) {
                item.text = true;
                item.stretch = s.align_items == kAlignStretch;
                items.push_back(item);
                continue;
            }
            BoxStyle cs = ReadStyle(child, dp_);
            if (cs.display == kDisplayNone) {
                Hide(child);
                continue;
            }
            if (cs.position == kAbsolute || cs.position == kFixed) {
                QueueAbsolute(child, e, origin, depth + 1);
                continue;
            }
            for (int i = 0; i < 4; ++i) {
                item.auto_margin[i] = cs.margin[i].IsAuto();
                item.margin[i] = Resolve(cs.margin[i], cw);
            }
            float edges_h = cs.border[kLeft] + cs.border[kRight] + std::max(0.0f, Resolve(cs.padding[kLeft], cw)) +
                            std::max(0.0f, Resolve(cs.padding[kRight], cw));
            float edges_v = cs.border[kTop] + cs.border[kBottom] + std::max(0.0f, Resolve(cs.padding[kTop], cw)) +
                            std::max(0.0f, Resolve(cs.padding[kBottom], cw));
            float main_edges = row ? edges_h : edges_v;
            item.main_bounds = row ? SizeBounds(cs.min_width, cs.max_width, cw, edges_h, cs.border_box)
                                   : SizeBounds(cs.min_height, cs.max_height, ch, edges_v, cs.border_box);
            item.cross_bounds = row ? SizeBounds(cs.min_height, cs.max_height, ch, edges_v, cs.border_box)
                                    : SizeBounds(cs.min_width, cs.max_width, cw, edges_h, cs.border_box);
            item.main_bounds.low = std::max(item.main_bounds.low, main_edges);
            item.grow = cs.grow;
            item.shrink = cs.shrink;
            Length cross_length = row ? cs.height : cs.width;
            bool cross_auto = cross_length.IsAuto() || (cross_length.kind == Length::Percent && cross_size < 0.0f);
            item.stretch = s.align_items == kAlignStretch && cross_auto && !item.auto_margin[cross_start] &&
                           !item.auto_margin[cross_end];

            Length basis = cs.basis;
            if (basis.IsAuto())
                basis = row ? cs.width : cs.height;
            if (basis.kind == Length::Percent && main_size < 0.0f)
                basis = {};
            if (!basis.IsAuto()) {
                item.base = ToBorderBox(Resolve(basis, main_size), main_edges, cs.border_box);
            } else if (row) {
                item.base = MaxContent(child, depth + 1);
            } else {
                float cross_given = -1.0f;
                if (item.stretch && cross_size >= 0.0f)
                    cross_given = Clamp(cross_size - item.margin[cross_start] - item.margin[cross_end],
                                        item.cross_bounds.low, item.cross_bounds.high);
                LayoutConstraints c;
                c.cb_width = cw;
                c.cb_height = ch;
                c.forced_width = cross_given;
                c.shrink_to_fit = cross_given < 0.0f;
                Layout(child, c, depth + 1);
                item.base = Access::Box(child).size.y;
            }
            items.push_back(item);
        }

        // Text items: their base size is the text's own.
        for (FlexItem& item : items) {
            if (!item.text)
                continue;
            if (row) {
                item.base = MeasureInline(e, {item.element}, depth);
            } else {
                float width = cross_size >= 0.0f ? cross_size : MeasureInline(e, {item.element}, depth);
                Vector2f extent;
                item.base = LayoutInline(e, {item.element}, Vector2f(), width, depth, extent, Vector2f());
            }
        }

        const float gaps = items.size() > 1 ? gap * static_cast<float>(items.size() - 1) : 0.0f;
        float outer_sum = gaps;
        for (FlexItem& item : items) {
            item.hypothetical = Clamp(item.base, item.main_bounds.low, item.main_bounds.high);
            item.target = item.hypothetical;
            outer_sum += item.hypothetical + item.margin[main_start] + item.margin[main_end];
        }
        const float used_main = main_size >= 0.0f ? main_size : outer_sum;
        if (main_size >= 0.0f && !items.empty())
            ResolveFlexibleLengths(items, main_size - gaps, main_start, main_end, outer_sum - gaps);

        // Cross sizes: laid out at the main size, then stretched to the line.
        float line_cross = 0.0f;
        for (FlexItem& item : items) {
            float cross = -1.0f;
            if (item.stretch && cross_size >= 0.0f)
                cross = Clamp(cross_size - item.margin[cross_start] - item.margin[cross_end], item.cross_bounds.low,
                              item.cross_bounds.high);
            Vector2f size = LayoutFlexItem(e, item, row, item.target, cross, cw, ch, depth);
            item.cross = row ? size.y : size.x;
            line_cross = std::max(line_cross, item.cross + item.margin[cross_start] + item.margin[cross_end]);
        }
        if (cross_size >= 0.0f)
            line_cross = cross_size;
        else
            for (FlexItem& item : items) {
                if (!item.stretch)
                    continue;
                float cross = Clamp(line_cross - item.margin[cross_start] - item.margin[cross_end],
                                    item.cross_bounds.low, item.cross_bounds.high);
                if (std::abs(cross - item.cross) > 0.001f) {
                    Vector2f size = LayoutFlexItem(e, item, row, item.target, cross, cw, ch, depth);
                    item.cross = row ? size.y : size.x;
                }
            }

        // Main-axis placement: auto margins take the free space first, then justify-content.
        float used = gaps;
        int auto_margins = 0;
        for (const FlexItem& item : items) {
            used += item.target + item.margin[main_start] + item.margin[main_end];
            auto_margins += (item.auto_margin[main_start] ? 1 : 0) + (item.auto_margin[main_end] ? 1 : 0);
        }
        float free = used_main - used;
        if (free > 0.0f && auto_margins > 0) {
            for (FlexItem& item : items) {
                if (item.auto_margin[main_start])
                    item.margin[main_start] += free / static_cast<float>(auto_margins);
                if (item.auto_margin[main_end])
                    item.margin[main_end] += free / static_cast<float>(auto_margins);
            }
            free = 0.0f;
        }
        float lead = 0.0f, between = gap;
        const float n = static_cast<float>(items.size());
        switch (s.justify) {
        case kEnd:
            lead = free;
            break;
        case kCenter:
            lead = free / 2.0f;
            break;
        case kBetween:
            if (free > 0.0f && items.size() > 1)
                between += free / (n - 1.0f);
            break;
        case kAround:
            if (free > 0.0f) {
                lead = free / n / 2.0f;
                between += free / n;
            } else {
                lead = free / 2.0f;
            }
            break;
        case kEvenly:
            if (free > 0.0f) {
                lead = free / (n + 1.0f);
                between += free / (n + 1.0f);
            } else {
                lead = free / 2.0f;
            }
            break;
        default:
            break;
        }

        ContentResult result;
        float cursor = lead;
        for (FlexItem& item : items) {
            // Cross-axis placement: auto margins centre or push; else align-items.
            float room = line_cross - item.cross - item.margin[cross_start] - item.margin[cross_end];
            float cross_offset = 0.0f;
            if (item.auto_margin[cross_start] && item.auto_margin[cross_end] && room > 0.0f) {
                item.margin[cross_start] += room / 2.0f;
                item.margin[cross_end] += room / 2.0f;
            } else if (item.auto_margin[cross_start] && room > 0.0f) {
                item.margin[cross_start] += room;
            } else if (item.auto_margin[cross_end] && room > 0.0f) {
                item.margin[cross_end] += room;
            } else if (s.align_items == kAlignEnd) {
                cross_offset = room;
            } else if (s.align_items == kAlignCenter) {
                cross_offset = room / 2.0f;
            }
            float outer_main = item.target + item.margin[main_start] + item.margin[main_end];
            float main_position = reverse ? used_main - cursor - outer_main : cursor;
            float main_pos = main_position + item.margin[main_start];
            float cross_pos = cross_offset + item.margin[cross_start];
            Vector2f position = origin + (row ? Vector2f(main_pos, cross_pos) : Vector2f(cross_pos, main_pos));
            ElementBox& child_box = Access::Box(*item.element);
            if (item.text) {
                child_box.offset = child_box.offset + position;
            } else {
                child_box.offset = position;
                for (int i = 0; i < 4; ++i)
                    child_box.margin[i] = item.margin[i];
                ApplyRelative(*item.element, cw, ch);
            }
            cursor += outer_main + between;
            Vector2f far = position - origin +
                           (item.text ? Vector2f(row ? item.target : item.cross, row ? item.cross : item.target)
                                      : child_box.size) +
                           Vector2f(item.margin[kRight], item.margin[kBottom]);
            result.extent.x = std::max(result.extent.x, far.x);
            result.extent.y = std::max(result.extent.y, far.y);
        }
        result.height = row ? line_cross : used_main;
        if (ch >= 0.0f)
            result.height = std::max(result.height, 0.0f);
        return result;
    }

    // Grows or shrinks the items to fill `main` (the container's main size less the gaps),
    // freezing those that reach a bound, as flexible lengths are resolved in CSS.
    static void ResolveFlexibleLengths(std::vector<FlexItem>& items, float main, int main_start, int main_end,
                                       float hypothetical_sum) {
        const bool growing = hypothetical_sum < main;
        float margins = 0.0f;
        for (FlexItem& item : items) {
            margins += item.margin[main_start] + item.margin[main_end];
            float factor = growing ? item.grow : item.shrink;
            item.frozen = factor == 0.0f || (growing && item.base > item.hypothetical) ||
                          (!growing && item.base < item.hypothetical);
            item.target = item.frozen ? item.hypothetical : item.base;
        }
        float initial_free = main - margins;
        for (const FlexItem& item : items)
            initial_free -= item.frozen ? item.target : item.base;
        for (std::size_t round = 0; round <= items.size(); ++round) {
            float free = main - margins;
            float factors = 0.0f, scaled = 0.0f;
            bool any = false;
            for (const FlexItem& item : items) {
                free -= item.frozen ? item.target : item.base;
                if (!item.frozen) {
                    any = true;
                    factors += growing ? item.grow : item.shrink;
                    scaled += item.shrink * item.base;
                }
            }
            if (!any)
                break;
            if (factors < 1.0f && std::abs(initial_free * factors) < std::abs(free))
                free = initial_free * factors;
            float violation = 0.0f;
            for (FlexItem& item : items) {
                if (item.frozen)
                    continue;
                float size = item.base;
                if (growing && factors > 0.0f)
                    size += free * item.grow / factors;
                else if (!growing && scaled > 0.0f)
                    size += free * item.shrink * item.base / scaled;
                float clamped = Clamp(size, item.main_bounds.low, item.main_bounds.high);
                violation += clamped - size;
                item.target = clamped;
            }
            for (FlexItem& item : items) {
                if (item.frozen)
                    continue;
                float unclamped_low = item.target == item.main_bounds.low;
                float at_high = item.target == item.main_bounds.high;
                if (violation == 0.0f || (violation > 0.0f && unclamped_low) || (violation < 0.0f && at_high))
                    item.frozen = true;
            }
            if (violation == 0.0f)
                break;
        }
    }

    float dp_;
    int pass_;
    bool everything_;
    Element* pass_root_ = nullptr;
    std::vector<PendingAbsolute> pending_;
};

int DepthOf(Element& element) {
    int depth = 0;
    for (Element* e = Access::Parent(element); e; e = Access::Parent(*e))
        ++depth;
    return depth;
}

// Whether changes inside the element leave its border box as it is, so layout can start there.
bool SizeStable(Element& element) {
    ElementBox& box = Access::Box(element);
    if (!box.has_layout || !box.displayed || box.out_of_flow || IsText(element))
        return false;
    int display = DisplayOf(element);
    if (display == kInline || element.GetTagName() == "img")
        return false;
    float dp = 1.0f; // only the kinds of the lengths matter here
    Length width = ReadLength(element, PropertyId::Width, dp);
    Length height = ReadLength(element, PropertyId::Height, dp);
    bool width_fixed = !width.IsAuto();
    bool height_fixed =
        height.kind == Length::Px || (height.kind == Length::Percent && box.constraints.cb_height >= 0.0f);
    return (width_fixed || box.constraints.forced_width >= 0.0f) &&
           (height_fixed || box.constraints.forced_height >= 0.0f);
}

// Properties whose change moves or resizes boxes; the others only change how an element looks.
const PropertyIdSet& LayoutProperties() {
    static const PropertyIdSet set = [] {
        using enum PropertyId;
        PropertyIdSet s;
        for (PropertyId id : {Position,
                              Left,
                              Top,
                              Right,
                              Bottom,
                              Width,
                              Height,
                              MinWidth,
                              MinHeight,
                              MaxWidth,
                              MaxHeight,
                              PaddingLeft,
                              PaddingTop,
                              PaddingRight,
                              PaddingBottom,
                              MarginLeft,
                              MarginTop,
                              MarginRight,
                              MarginBottom,
                              BorderTopWidth,
                              BorderRightWidth,
                              BorderBottomWidth,
                              BorderLeftWidth,
                              Display,
                              JustifyContent,
                              FlexGrow,
                              FlexShrink,
                              FlexBasis,
                              FlexDirection,
                              AlignItems,
                              OverflowX,
                              OverflowY,
                              FontSize,
                              LetterSpacing,
                              LineHeight,
                              FontStyle,
                              FontWeight,
                              FontFamily,
                              TextAlign,
                              TextTransform,
                              WhiteSpace,
                              RowGap,
                              ColumnGap,
                              BoxSizing})
            s.Insert(id);
        return s;
    }();
    return set;
}

const PropertyIdSet& PaintProperties() {
    static const PropertyIdSet set = [] {
        using enum PropertyId;
        PropertyIdSet s;
        for (PropertyId id :
             {Visibility, BorderTopLeftRadius, BorderTopRightRadius, BorderBottomRightRadius, BorderBottomLeftRadius,
              BackgroundColor, BorderTopColor, BorderRightColor, BorderBottomColor, BorderLeftColor, Color})
            s.Insert(id);
        return s;
    }();
    return set;
}

bool Intersects(const PropertyIdSet& a, const PropertyIdSet& b) {
    return a.Intersects(b);
}

int next_pass = 0;

} // namespace

void MarkLayoutDirty(Element& element, bool self) {
    ElementBox& box = Access::Box(element);
    if (self)
        box.needs_layout = true;
    else
        box.descendant_needs_layout = true;
    box.geometry_dirty = true;
}

void UpdateLayout(const std::vector<ElementDocument*>& documents, Vector2i dimensions, float dp_ratio,
                  bool everything) {
    for (ElementDocument* document : documents) {
        // Take the changed computed values, and find what must be laid out again.
        std::vector<Element*> starts;
        bool whole = everything || !Access::Box(*document).has_layout;
        std::vector<std::pair<Element*, int>> stack{{document, 0}};
        while (!stack.empty()) {
            auto [element, depth] = stack.back();
            stack.pop_back();
            PropertyIdSet changed = element->TakeChangedProperties();
            ElementBox& box = Access::Box(*element);
            if (Intersects(changed, LayoutProperties()))
                box.needs_layout = true;
            if (Intersects(changed, PaintProperties()))
                box.geometry_dirty = true;
            if (box.needs_layout || box.descendant_needs_layout)
                starts.push_back(element);
            // What is not displayed, or too deep to be, is laid out when that changes.
            if (depth + 1 >= kMaxLayoutDepth || (!IsText(*element) && DisplayOf(*element) == kDisplayNone))
                continue;
            for (const ElementPtr& child : Access::Children(*element))
                stack.push_back({child.get(), depth + 1});
        }
        if (whole) {
            ++GetLayoutStatistics().layout_roots;
            LayoutEngine(dp_ratio, ++next_pass, everything).LayoutDocument(*document, dimensions);
            continue;
        }
        // Each change is laid out from the nearest ancestor whose size it cannot change.
        std::vector<Element*> roots;
        for (Element* start : starts) {
            ElementBox& box = Access::Box(*start);
            Element* root = start;
            if (box.needs_layout && Access::Parent(*start))
                root = Access::Parent(*start);
            for (Element* e = start; e != root; e = Access::Parent(*e))
                Access::Box(*Access::Parent(*e)).descendant_needs_layout = true;
            while (Access::Parent(*root) && !SizeStable(*root)) {
                Access::Box(*Access::Parent(*root)).descendant_needs_layout = true;
                root = Access::Parent(*root);
            }
            roots.push_back(root);
        }
        // Roots inside other roots are laid out with them.
        std::vector<Element*> outer;
        for (Element* root : roots) {
            bool inside = false;
            for (Element* other : roots)
                inside = inside || (other != root && IsAncestorOrSelf(other, root) && !IsAncestorOrSelf(root, other));
            if (!inside && std::find(outer.begin(), outer.end(), root) == outer.end())
                outer.push_back(root);
        }
        for (std::size_t i = 0; i < outer.size(); ++i) {
            Element* root = outer[i];
            ElementBox& box = Access::Box(*root);
            ++GetLayoutStatistics().layout_roots;
            if (!Access::Parent(*root)) {
                LayoutEngine(dp_ratio, ++next_pass, false).LayoutDocument(*root, dimensions);
                continue;
            }
            Vector2f old_size = box.size;
            Edges old_margin = box.margin;
            LayoutEngine(dp_ratio, ++next_pass, false).LayoutSubtree(*root, DepthOf(*root));
            // A size that changed after all moves what is around it: lay out from further up.
            if ((box.size != old_size || !(box.margin == old_margin)) && !box.out_of_flow) {
                Element* up = Access::Parent(*root);
                Access::Box(*up).descendant_needs_layout = true;
                while (Access::Parent(*up) && !SizeStable(*up)) {
                    Access::Box(*Access::Parent(*up)).descendant_needs_layout = true;
                    up = Access::Parent(*up);
                }
                outer.push_back(up);
            }
        }
    }
}

} // namespace Rml::Detail
