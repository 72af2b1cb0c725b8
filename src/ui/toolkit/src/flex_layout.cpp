// Flex boxes on one line: base sizes, growing and shrinking, auto margins, justify-content and
// align-items.

#include "layout_flow.h"

namespace Rml::Detail::layout {

// Lays a container's children on one line along the main axis. LayoutFlex turns each child into a
// FlexItem with a base size, ResolveFlexibleLengths grows or shrinks those bases when the main
// size is known, LayoutFlexItem lays each item out at the result to learn its cross size, and a
// last loop writes the box offsets. The vector of FlexItem records carries all state between these
// steps, so their order is fixed. A negative width or height means "not known" throughout.
// LayoutFlexItem may run twice for one item, and the later result replaces the earlier.
Vector2f LayoutEngine::LayoutFlexItem(Element& container, FlexItem& item, bool row, float main, float cross,
                                      bool cross_from_content, float cw, float ch, int depth) {
    if (item.text) {
        Vector2f extent;
        // In a row the text wraps at its resolved main size. In a column it wraps at the given
        // cross size, or takes its measured width when that is negative.
        float width = row ? main : (cross >= 0.0f ? cross : MeasureInline(container, {item.element}, depth));
        float height = LayoutInline(container, {item.element}, Vector2f(), width, depth, extent, Vector2f());
        return {width, row ? height : main};
    }
    LayoutConstraints c;
    c.cb_width = cw;
    c.cb_height = ch;
    c.forced_width = row ? main : cross;
    c.forced_height = row ? cross : main;
    // The forced width is negative for a column item that is not stretched, or while the
    // container's width is still open; the item then sizes to its content.
    c.shrink_to_fit = c.forced_width < 0.0f;
    c.forced_width_from_content = row ? item.main_from_content : cross_from_content;
    c.forced_height_from_content = row ? cross_from_content : item.main_from_content;
    Layout(*item.element, c, depth + 1);
    Access::Box(*item.element).out_of_flow = false;
    return Access::Box(*item.element).size;
}

// Takes the container's content size in cw and ch, either of them negative when it depends on the
// content. Main sizes must be final before cross sizes are measured, since a narrower item may
// wrap and grow taller, and both must be final before anything is placed.
LayoutEngine::ContentResult LayoutEngine::LayoutFlex(Element& e, const BoxStyle& s, ElementBox& box, float cw, float ch,
                                                     int depth) {
    const Vector2f origin = box.PaddingOrigin() + Vector2f(box.padding[kLeft], box.padding[kTop]);
    const bool row = s.flex_direction == 0 || s.flex_direction == 1;
    const bool reverse = s.flex_direction == 1 || s.flex_direction == 3;
    const float main_size = row ? cw : ch;
    const float cross_size = row ? ch : cw;
    // These are physical sides and do not swap for reversed directions; reversal happens only when
    // positions are computed, so margins keep their real sides.
    const int main_start = row ? kLeft : kTop, main_end = row ? kRight : kBottom;
    const int cross_start = row ? kTop : kLeft, cross_end = row ? kBottom : kRight;
    const float gap = std::max(0.0f, Resolve(row ? s.column_gap : s.row_gap, std::max(main_size, 0.0f)));

    std::vector<FlexItem> items;
    for (const ElementPtr& owned : Access::Children(e)) {
        Element& child = *owned;
        // Children skipped in this loop never enter `items`, so they take neither space nor a gap.
        if (depth + 1 >= kMaxLayoutDepth) {
            TooDeep(child);
            continue;
        }
        if (IsCollapsibleSpace(child)) {
            Hide(child);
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
            // Absolute and fixed children are queued with the content corner as their position and
            // stay off the line.
            QueueAbsolute(child, e, origin, depth + 1);
            continue;
        }
        for (int i = 0; i < 4; ++i) {
            // Whether a margin is auto is kept beside its number, because the placement steps
            // below add free space to exactly these margins. Percentages on all four sides resolve
            // against the width.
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
        // The border box cannot get smaller than its own border and padding: with 10 of padding
        // and 2 of border on both sides, shrinking stops at 24 even when min-width is 0.
        item.main_bounds.low = std::max(item.main_bounds.low, main_edges);
        item.grow = cs.grow;
        item.shrink = cs.shrink;
        Length cross_length = row ? cs.height : cs.width;
        // A percentage of an unknown cross size counts as auto, so such an item can still stretch.
        // An auto margin on either cross side rules stretching out, because the margin is to take
        // the room instead.
        bool cross_auto = cross_length.IsAuto() || (cross_length.kind == Length::Percent && cross_size < 0.0f);
        item.stretch = s.align_items == kAlignStretch && cross_auto && !item.auto_margin[cross_start] &&
                       !item.auto_margin[cross_end];

        Length basis = cs.basis;
        if (basis.IsAuto())
            basis = row ? cs.width : cs.height;
        // A percentage basis has nothing to resolve against while the main size is open, so it is
        // dropped before the auto test below.
        if (basis.kind == Length::Percent && main_size < 0.0f)
            basis = {};
        item.main_from_content = basis.IsAuto();
        if (!basis.IsAuto()) {
            item.base = ToBorderBox(Resolve(basis, main_size), main_edges, cs.border_box);
        } else if (row) {
            item.base = MaxContent(child, depth + 1);
        } else {
            // A column item's content height depends on the width it wraps at, so the child is
            // laid out here at its stretched width, or shrunk to fit when it has none. This run
            // only yields the base; the cross-size pass lays the child out again.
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
        // The hypothetical size is the base held within the bounds. It is also the final target
        // when the container's main size is open, since nothing flexes then.
        item.hypothetical = Clamp(item.base, item.main_bounds.low, item.main_bounds.high);
        item.target = item.hypothetical;
        outer_sum += item.hypothetical + item.margin[main_start] + item.margin[main_end];
    }
    // An open container takes the size of its items: two of 50 and 30 without margins and a gap of
    // 10 give 90.
    const float used_main = main_size >= 0.0f ? main_size : outer_sum;
    // Gaps neither grow nor shrink, so they are taken off both the space and the sum before the
    // two are compared.
    if (main_size >= 0.0f && !items.empty())
        ResolveFlexibleLengths(items, main_size - gaps, main_start, main_end, outer_sum - gaps);

    // Cross sizes: laid out at the main size, then stretched to the line.
    float line_cross = 0.0f;
    for (FlexItem& item : items) {
        float cross = -1.0f;
        // Stretching needs a known cross size. While it is open, items are measured at their
        // natural size first and stretched in the second loop below.
        if (item.stretch && cross_size >= 0.0f)
            cross = Clamp(cross_size - item.margin[cross_start] - item.margin[cross_end], item.cross_bounds.low,
                          item.cross_bounds.high);
        Vector2f size = LayoutFlexItem(e, item, row, item.target, cross, false, cw, ch, depth);
        item.cross = row ? size.y : size.x;
        line_cross = std::max(line_cross, item.cross + item.margin[cross_start] + item.margin[cross_end]);
    }
    // A known cross size is the line's size even when an item is larger. Otherwise the largest
    // outer item sets it, and stretched items that fall short are laid out again: with heights of
    // 40 and 25, only the second gets a new layout, at 40.
    if (cross_size >= 0.0f)
        line_cross = cross_size;
    else
        for (FlexItem& item : items) {
            if (!item.stretch)
                continue;
            float cross = Clamp(line_cross - item.margin[cross_start] - item.margin[cross_end], item.cross_bounds.low,
                                item.cross_bounds.high);
            if (std::abs(cross - item.cross) > 0.001f) {
                // The line's cross size came from the items' content.
                Vector2f size = LayoutFlexItem(e, item, row, item.target, cross, true, cw, ch, depth);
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
    // Negative when the items overflow, and zero when the main size came from their own sum.
    float free = used_main - used;
    // With 60 free and two auto margins each gets 30. Zeroing the rest leaves justify-content
    // nothing to hand out, so it has no effect here.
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
    // With 60 free and three items, between adds 30 to each gap, around leads with 10 and adds 20,
    // and evenly uses 15 for both. On overflow, between falls back to the start while around and
    // evenly centre, so the lead goes negative and items stick out at both ends.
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
        // Room is negative when an item is larger than the line. Auto margins then take nothing
        // and align-items decides, which lets end and centre push the item out past the start
        // side.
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
        // Reversed lines mirror the cursor from the far end: in 200 with a gap of 10, outer sizes
        // 50 and 40 start at 150 and 100. The lead is mirrored with it, so justify-content also
        // counts from there.
        float main_position = reverse ? used_main - cursor - outer_main : cursor;
        float main_pos = main_position + item.margin[main_start];
        float cross_pos = cross_offset + item.margin[cross_start];
        Vector2f position = origin + (row ? Vector2f(main_pos, cross_pos) : Vector2f(cross_pos, main_pos));
        ElementBox& child_box = Access::Box(*item.element);
        if (item.text) {
            // A text keeps the offset that inline layout gave it and is moved from there, while an
            // element's offset is set outright.
            child_box.offset = child_box.offset + position;
        } else {
            child_box.offset = position;
            for (int i = 0; i < 4; ++i)
                child_box.margin[i] = item.margin[i];
            // Has to follow the assignment of the offset, which would overwrite any shift made
            // earlier.
            ApplyRelative(*item.element, cw, ch);
        }
        cursor += outer_main + between;
        // Measured from the content corner to the item's outer edge, end margins included. It uses
        // `position`, so relative positioning does not change the extent.
        Vector2f far =
            position - origin +
            (item.text ? Vector2f(row ? item.target : item.cross, row ? item.cross : item.target) : child_box.size) +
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
void LayoutEngine::ResolveFlexibleLengths(std::vector<FlexItem>& items, float main, int main_start, int main_end,
                                          float hypothetical_sum) {
    // The sum includes margins but no gaps, just like `main`. The direction is settled once here
    // and holds for all rounds; an exact fit counts as shrinking.
    const bool growing = hypothetical_sum < main;
    float margins = 0.0f;
    for (FlexItem& item : items) {
        margins += item.margin[main_start] + item.margin[main_end];
        float factor = growing ? item.grow : item.shrink;
        // An item that cannot move the right way is settled at once: when growing, a base of 120
        // capped at 100 stays at 100, because growing would only push it further over its cap.
        item.frozen =
            factor == 0.0f || (growing && item.base > item.hypothetical) || (!growing && item.base < item.hypothetical);
        item.target = item.frozen ? item.hypothetical : item.base;
    }
    float initial_free = main - margins;
    for (const FlexItem& item : items)
        initial_free -= item.frozen ? item.target : item.base;
    // The count bounds the loop, so it ends even if rounding keeps the violation from reaching
    // zero. Each round starts again from the bases, not from the targets of the round before.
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
        // Factors that add up to less than one hand out only that share: a single item with grow
        // 0.5 and 100 free gets 50. Absolute values make the test work for negative space too.
        if (factors < 1.0f && std::abs(initial_free * factors) < std::abs(free))
            free = initial_free * factors;
        float violation = 0.0f;
        for (FlexItem& item : items) {
            if (item.frozen)
                continue;
            // Growth is split by factor alone, shrinking by factor times base, so large items give
            // up more: bases of 100 and 300 that must lose 100 lose 25 and 75.
            float size = item.base;
            if (growing && factors > 0.0f)
                size += free * item.grow / factors;
            else if (!growing && scaled > 0.0f)
                size += free * item.shrink * item.base / scaled;
            float clamped = Clamp(size, item.main_bounds.low, item.main_bounds.high);
            // A positive total means that minimums added more than maximums cut. Only items at
            // their low bound freeze then, and the others share what is left: if the 100 above has
            // a minimum of 90, it freezes there and the next round takes the 300 down to 210.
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

} // namespace Rml::Detail::layout
