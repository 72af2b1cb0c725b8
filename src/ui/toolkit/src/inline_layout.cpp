// Inline flow: text, inline elements and atomic boxes broken into lines.

#include "layout_flow.h"
#include "ui_toolkit/element_text.h"

namespace Rml::Detail::layout {

// Splits one text element into Word, Space and Break items appended to the builder, which the
// whole run shares, so whitespace collapsing and line breaking work across element borders. A
// measuring pass produces the same items but neither calls BeginLayout nor records the element.
void LayoutEngine::AddText(Element& text, InlineBuilder& builder) {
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
    // A kept newline turns into a Break item; otherwise it counts as a space. PreLine is the one
    // mode that collapses spaces and still keeps newlines.
    const bool keep_newlines = !collapse || style.white_space == WhiteSpace::PreLine;
    const bool wrap = style.white_space != WhiteSpace::Nowrap && style.white_space != WhiteSpace::Pre;
    InlineItem base{InlineItem::Word, &text};
    base.ascent = style.ascent;
    base.descent = style.descent;
    base.line_height = style.line_height;
    // Find may take the space from a fallback face. This one width serves every Space item of the
    // text, so a tab kept in preformatted text is as wide as a single space.
    const float space_width = fonts.Find(U' ').second->advance + style.letter_spacing;

    // Tells whether a new collapsible space would follow another space, a forced break or the
    // start of the flow, and so must be dropped. Open and Close items are skipped: in "a <b>
    // b</b>" the second space looks back past the Open item, finds the first space and goes away.
    // A word or a box stops the search with false.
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
            // Collapsing turns a whole run of whitespace into at most one item, while preformatted
            // text gets one item per character. Both branches advance i before the continue, so
            // the loop cannot stall.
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
        // An index rather than a pointer, because builder.glyphs keeps growing and may reallocate
        // while later words are added.
        item.first_glyph = static_cast<int>(builder.glyphs.size());
        float x = 0.0f;
        FaceSize* previous_face = nullptr;
        std::uint32_t previous_index = 0;
        // The character at i is not whitespace here, so a word takes at least one glyph. Only
        // whitespace ends a word, and a long one is not split to fit a line.
        while (i < characters.size()) {
            char32_t ch = characters[i];
            if (ch == U' ' || ch == U'\t' || ch == U'\r' || ch == U'\f' || ch == U'\n')
                break;
            auto [face, glyph] = fonts.Find(ch);
            // Glyph indices mean something only within their own face, so kerning is skipped for
            // the first glyph and wherever a fallback face takes over. With advances 10 and 8,
            // letter spacing 1 and kerning -2, the second glyph sits at 10 + 1 - 2 = 9 and the
            // word is 9 + 8 + 1 = 18 wide.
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
    // The builder's glyphs point into the faces this set owns, so the box takes the set over to
    // keep them alive after this function returns. Moving it leaves those pointers valid, as the
    // faces themselves stay where they are.
    box.fonts = std::move(fonts);
}

// Walks the subtree depth first and appends its items in document order. With measure_only set,
// boxes are not begun, hidden, queued or laid out here. The builder's element list gets an inline
// parent before its children.
void LayoutEngine::CollectInline(Element& element, InlineBuilder& builder, Element& area, int depth) {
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
    // Out-of-flow elements add no item, so they take no room in the line and do not separate the
    // items on either side.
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
                // Percentages on all four sides, vertical ones too, resolve against the width of
                // the flow. Negative padding becomes zero, but margins may stay negative.
                box.padding[i] = std::max(0.0f, Resolve(s.padding[i], builder.width));
                box.border[i] = s.border[i];
                box.margin[i] = Resolve(s.margin[i], builder.width);
            }
            box.clips = false;
            box.scrollbar_width = box.scrollbar_height = 0.0f;
            builder.elements.push_back(&element);
        }
        // The Open and Close items carry the element's horizontal edges as width, so the edges
        // take part in line breaking. A left margin of 2, border of 1 and padding of 4 make an
        // Open item 7 wide. Vertical padding and border are left out of the item and so do not
        // make the line taller.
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
        // Copied from the Open item to keep the same font metrics, so both ends of the element ask
        // for the same line height.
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
        // The width of the line is not known while measuring, so percentage margins count as zero.
        item.width = MaxContent(element, depth) + Resolve(s.margin[kLeft], 0.0f) + Resolve(s.margin[kRight], 0.0f);
    } else {
        LayoutConstraints c;
        c.cb_width = builder.width;
        // A block or flex box inside the inline flow is laid out against the full width; the other
        // atomic boxes shrink to their content.
        c.shrink_to_fit = display != kBlock && display != kFlex;
        Layout(element, c, depth);
        box.out_of_flow = false;
        item.width = box.size.x + box.margin.Horizontal();
        // The whole outer height counts as ascent, so the bottom margin edge of the box rests on
        // the baseline.
        item.ascent = box.size.y + box.margin.Vertical();
        builder.elements.push_back(&element);
    }
    builder.items.push_back(item);
}

// Decides whether a line may end between items k - 1 and k, so k must be at least 1. Neighbouring
// words do not break: "foo<b>bar</b>" stays in one piece, with its Open and Close items attached.
// The order of the tests matters, since a forced break must win even after a space that may not
// break.
bool LayoutEngine::BreakBetween(const std::vector<InlineItem>& items, std::size_t k) {
    const InlineItem& before = items[k - 1];
    const InlineItem& after = items[k];
    // A line may end after a space (which then hangs at its end), never before one.
    if (after.kind == InlineItem::Break)
        return true;
    if (before.kind == InlineItem::Space)
        return before.breakable;
    if (after.kind == InlineItem::Space)
        return false;
    return (before.kind == InlineItem::Box && before.breakable) || (after.kind == InlineItem::Box && after.breakable);
}

// Lays out inline content in lines of `width` from `area_origin` (in `area`'s border box);
// returns the height of the lines. `extent` grows to hold them, measured from `content_origin`.
float LayoutEngine::LayoutInline(Element& area, const std::vector<Element*>& run, Vector2f area_origin, float width,
                                 int depth, Vector2f& extent, Vector2f content_origin) {
    // Works in passes: collect the items, cut them into lines, place the lines from top to bottom,
    // then turn the positions into boxes relative to each parent. The items vector must not grow
    // after the first pass, because open fragments keep pointers into it.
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
    // An empty run still gets one line, and with it the height of the area's own font. A break at
    // the very end adds no further empty line, because the loop stops once the items are used up.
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
            // Items i to j - 1 form a unit that cannot be split, usually a word together with the
            // space after it.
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
            // Without content on the line the unit is accepted even if it is too wide; it
            // overflows, and the loop still moves on. In a width of 100 with 60 used, a word of 40
            // plus a space of 5 fits, since only the 40 counts, while a word of 45 starts a new
            // line. A unit that begins with a Close item stays on the line, so the end of an
            // element is not pushed down alone after a space.
            if (has_content && !only_spaces && x + unit_content > width + 0.01f && items[i].kind != InlineItem::Close)
                break;
            for (std::size_t k = i; k < j; ++k) {
                x += items[k].width;
                if (items[k].kind != InlineItem::Space) {
                    content_width = x;
                    // An Open item alone is not content, so a wide first word after it does not
                    // leave an otherwise empty line behind.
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
    // With ascent 12, descent 4 and line height 20, the spare 4 is halved: 14 above the baseline
    // and 6 below. A line height smaller than the font gives negative leading and pulls both
    // values in. Boxes have no leading.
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
    // Stands for the area's own font and takes part in each line's height, so a line of smaller
    // text is no lower than the area's line height.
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
    // Elements opened but not yet closed. It lives across lines, so an element that wraps gets one
    // fragment for each line it touches.
    std::vector<OpenFragment> open_stack;
    auto add_fragment = [&](const OpenFragment& fragment, float end, float baseline) {
        ElementBox& box = Access::Box(*fragment.element);
        float left = fragment.start, right = end;
        // The fragment's height comes from the font and the vertical edges, not from the line
        // height, so backgrounds and borders may reach beyond the line.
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
        // For a width of 100 and a line of 60, value 1 shifts by 40 and value 2 by 20; 0 and 3
        // stay at the left. Hanging spaces are not part of line.width and so do not disturb the
        // alignment.
        float shift = align == 1 ? width - line.width : align == 2 ? (width - line.width) / 2.0f : 0.0f;
        float x = shift;
        // Elements continued from the line above restart at this line's left edge. This has to
        // come before the items are placed, as elements opened on this line set their own start.
        for (OpenFragment& fragment : open_stack)
            fragment.start = x;
        for (std::size_t k = line.first; k < end; ++k) {
            InlineItem& item = items[k];
            item.x = x;
            item.baseline = baseline;
            if (item.kind == InlineItem::Open) {
                ElementBox& box = Access::Box(*item.element);
                // The fragment is the border box: the left margin is skipped here, and the right
                // margin is taken off when the element closes.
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
        // Elements still open end their fragment with the line's content and stay on the stack for
        // the next line.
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
    // A flow_index is only meaningful if this builder holds the same element at that position,
    // because the field can hold a value from another run. Elements outside the run, such as the
    // area itself, therefore give -1.
    auto index_of = [&](Element* element) -> int {
        int index = Access::Box(*element).flow_index;
        return index >= 0 && static_cast<std::size_t>(index) < builder.elements.size() &&
                       builder.elements[static_cast<std::size_t>(index)] == element
                   ? index
                   : -1;
    };
    std::vector<bool> seen(builder.elements.size(), false);
    // Grows an element's rectangle to the union of its pieces. The seen flag is needed because a
    // default rectangle at the origin would otherwise be drawn into the union.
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
            // The item covers the margin box, whose top is the baseline minus the ascent; adding
            // the margins gives the position of the border box.
            include(index, {{item.x + box.margin[kLeft], item.baseline - item.ascent + box.margin[kTop]}, box.size});
        } else if (item.kind == InlineItem::Break && !IsText(*item.element)) {
            include(index, {{item.x, item.baseline}, {0.0f, 0.0f}});
        }
    }
    for (std::size_t k = 0; k < builder.elements.size(); ++k) {
        // The rectangle of an inline element is the union of its fragments over all lines. An
        // element that produced nothing, such as text whose spaces all collapsed, gets an empty
        // rectangle.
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
        // Glyph positions are stored relative to the text element's rectangle, so this has to wait
        // until the union over all its lines is complete.
        Vector2f origin = text_rects[static_cast<std::size_t>(index)].position;
        for (int g = item.first_glyph; g < item.first_glyph + item.glyph_count; ++g) {
            const ShapedGlyph& glyph = builder.glyphs[static_cast<std::size_t>(g)];
            box.glyphs.push_back({{item.x + glyph.x - origin.x, item.baseline - origin.y}, glyph.face, glyph.glyph});
        }
    }
    for (std::size_t k = builder.elements.size(); k-- > 0;) {
        Element& element = *builder.elements[k];
        ElementBox& box = Access::Box(element);
        Rectangle rect = text_rects[k];
        Element* parent = Access::Parent(element);
        // A parent in the same run gives its own rectangle as origin; otherwise area_origin is
        // added back. A rectangle at (30, 5) gets offset (10, 5) inside a parent at (20, 0), but
        // (40, 13) directly in an area whose lines start at (10, 8).
        int parent_index = parent ? index_of(parent) : -1;
        Vector2f parent_origin =
            parent_index >= 0 ? text_rects[static_cast<std::size_t>(parent_index)].position : Vector2f() - area_origin;
        box.offset = rect.position - parent_origin;
        // Atomic boxes keep the size their own layout gave them; only text, inline elements and
        // "br" take theirs from the rectangle.
        if (IsText(element) || DisplayOf(element) == kInline || element.GetTagName() == "br") {
            box.size = rect.size;
            for (Rectangle& fragment : box.fragments)
                fragment.position = fragment.position - rect.position;
        }
        // Follows the assignment of box.offset, which would overwrite an adjustment made earlier.
        if (PositionOf(element) == kRelative)
            ApplyRelative(element, width, -1.0f);
    }
    return y;
}

// Returns the width the run needs when only forced breaks end a line. No boxes are placed; the
// item widths are simply added up.
float LayoutEngine::MeasureInline(Element& area, const std::vector<Element*>& run, int depth) {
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
        // Matches the line breaking in LayoutInline, where breakable spaces at the start of a line
        // take no room and trailing ones hang. If the two differed, a box sized by this result
        // could wrap its own text.
        if (item.kind == InlineItem::Space && item.breakable && at_start)
            continue;
        x += item.width;
        if (item.kind != InlineItem::Space)
            content = x;
        at_start = false;
    }
    // The last line has no Break item after it and is counted here. For words of 20 and 20 with a
    // space of 5, then a break and a word of 30, the result is max(45, 30) = 45.
    return std::max(widest, content);
}

} // namespace Rml::Detail::layout
