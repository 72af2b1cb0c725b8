/*
 * Computes border boxes, offsets and scroll extents for document trees, redoing as little as the
 * dirty flags allow. UpdateLayout turns changed properties into flags on each ElementBox, picks
 * the subtrees to start from and runs one LayoutEngine with a fresh pass number on each. Layout
 * sizes an element and hands its content to block, inline or flex flow, which call back into
 * Layout for the children. Absolutely positioned elements wait in pending_ until their containing
 * block has its size. A parent marks the way down to a dirty descendant, because an unmarked box
 * with equal constraints is kept without looking inside it.
 */
#include "layout_flow.h"
#include "toolkit_internal.h"
#include "ui_toolkit/system_interface.h"

namespace Rml::Detail {

// One instance lives as long as the process, so the counts add up over all documents and passes.
LayoutStatistics& GetLayoutStatistics() {
    static LayoutStatistics statistics;
    return statistics;
}

namespace layout {

void LayoutEngine::LayoutDocument(Element& document, Vector2i dimensions) {
    // Set before Layout runs, which compares each element with it to know when to place every
    // absolute still waiting.
    pass_root_ = &document;
    LayoutConstraints constraints;
    // Negative dimensions count as zero. This matters most for the height, where a negative value
    // would mean "not known" and leave percentage heights unresolved.
    constraints.cb_width = static_cast<float>(std::max(0, dimensions.x));
    constraints.cb_height = static_cast<float>(std::max(0, dimensions.y));
    Layout(document, constraints, 0);
    ElementBox& box = Access::Box(document);
    // Layout leaves the offset to its caller. No flow places a document, so its own margins do.
    box.offset = {box.margin[kLeft], box.margin[kTop]};
    FinishPass();
}

// Lays out a subtree again with the inputs of its last layout, where it stands.
void LayoutEngine::LayoutSubtree(Element& root, int depth) {
    pass_root_ = &root;
    ElementBox& box = Access::Box(root);
    // The constraints passed are the box's own, so the comparison in Reusable holds by itself: the
    // subtree is laid out again because of its dirty flags. Layout then assigns the constraints to
    // themselves.
    Layout(root, box.constraints, depth);
    FinishPass();
}

void LayoutEngine::FinishPass() {
    // Absolutes still pending belong to blocks above the subtree, whose boxes stand.
    while (!pending_.empty()) {
        // Copied out and popped first, since laying out the entry can push further absolutes onto
        // the same vector. The loop runs until those are placed as well.
        PendingAbsolute next = pending_.back();
        pending_.pop_back();
        LayoutAbsolute(next);
    }
}

// Logged once per parent, however often the parent is laid out again.
void LayoutEngine::TooDeep(Element& element) {
    // Hiding also clears the dirty flags and has_layout, so the element makes no box and gets a
    // fresh layout if it is later moved to a permitted depth.
    Hide(element);
    Element* parent = Access::Parent(element);
    ElementBox* parent_box = parent ? &Access::Box(*parent) : nullptr;
    if (parent_box && !parent_box->too_deep_logged) {
        Log::Message(Log::LT_WARNING, "<%s> and what it holds are nested deeper than %d levels: not laid out or drawn",
                     element.GetTagName().c_str(), kMaxLayoutDepth);
        parent_box->too_deep_logged = true;
    }
}

// The old boxes stand when nothing inside is marked and the inputs are equal. A change deep in the
// tree is noticed here through descendant_needs_layout, so every box on the way down to it must
// carry that flag.
bool LayoutEngine::Reusable(ElementBox& box, const LayoutConstraints& constraints) const {
    return !everything_ && box.has_layout && box.displayed && !box.needs_layout && !box.descendant_needs_layout &&
           box.constraints == constraints;
}

// Starts a layout of the element's own boxes: it is laid out (and drawn again) from here.
void LayoutEngine::BeginLayout(ElementBox& box) {
    ++GetLayoutStatistics().elements_laid_out;
    box.has_layout = true;
    box.displayed = true;
    box.pass = pass_;
    // The flags drop before the children are visited. Each child answers for its own flags when
    // its turn comes.
    box.needs_layout = false;
    box.descendant_needs_layout = false;
    box.geometry_dirty = true;
    box.out_of_flow = false;
    box.glyphs.clear();
    box.fragments.clear();
}

// Resolves edges, then width, then height if it is known, lays out the content and derives the
// rest from it. It sets size, margins and scroll size, while the offset is the caller's to set
// afterwards.
void LayoutEngine::Layout(Element& e, const LayoutConstraints& c, int depth) {
    ElementBox& box = Access::Box(e);
    if (Reusable(box, c)) {
        // The flow inside is not run again, so the absolutes that it would have queued for blocks
        // further up must be queued from the stored list.
        RequeueEscaping(e, depth);
        return;
    }
    bool out_of_flow = box.out_of_flow; // kept: the parent's flow decides it
    BeginLayout(box);
    box.out_of_flow = out_of_flow;
    box.constraints = c;

    BoxStyle s = ReadStyle(e, dp_);
    // Entries from this index on were queued inside this element; those before it belong to
    // elements outside and must be left alone.
    std::size_t mark = pending_.size();
    const float cbw = std::max(0.0f, c.cb_width);
    for (int i = 0; i < 4; ++i) {
        // Percentages on all four sides refer to the containing width, top and bottom included.
        // Padding cannot go below zero but margins can, and an auto margin counts as zero until
        // the parent's flow shares out the free room.
        box.padding[i] = std::max(0.0f, Resolve(s.padding[i], cbw));
        box.border[i] = s.border[i];
        box.margin[i] = Resolve(s.margin[i], cbw);
    }
    const float edges_h = box.padding.Horizontal() + box.border.Horizontal();
    const float edges_v = box.padding.Vertical() + box.border.Vertical();
    const bool image = e.GetTagName() == "img";
    Vector2f intrinsic = image ? ImageSize(e) : Vector2f();

    Bounds width_bounds = SizeBounds(s.min_width, s.max_width, cbw, edges_h, s.border_box);
    // A containing height of -1 means it is not known yet: a percentage minimum then resolves to
    // zero and a percentage maximum sets no limit.
    Bounds height_bounds = SizeBounds(s.min_height, s.max_height, c.cb_height, edges_v, s.border_box);
    float width;
    // A size forced by the caller overrides the element's own width and its min and max; it is
    // only kept large enough for padding and border.
    if (c.forced_width >= 0.0f) {
        width = std::max(c.forced_width, edges_h);
    } else {
        // Order matters: a given width comes first, then an image's ratio from its height, then
        // shrink-to-fit, then filling the container. With a container of 300 and side margins of
        // 10 each, shrink-to-fit content of 400 gives 280, and content of 120 stays 120.
        if (!s.width.IsAuto())
            width = ToBorderBox(Resolve(s.width, cbw), edges_h, s.border_box);
        else if (image && !s.height.IsAuto() && intrinsic.y > 0.0f)
            width = ImageWidthFromHeight(s, c, intrinsic, edges_h, edges_v);
        else if (c.shrink_to_fit || image)
            width = std::min(MaxContent(e, depth), std::max(cbw - box.margin.Horizontal(), edges_h));
        else
            width = cbw - box.margin.Horizontal();
        // The low bound wins over the high one in Clamp, so a minimum beats a smaller maximum and
        // the box never gets narrower than its padding and border.
        width = Clamp(width, std::max(width_bounds.low, edges_h), width_bounds.high);
    }

    // Stays -1 when the height comes from the content. A percentage of an unknown containing
    // height ends up here too.
    float height = -1.0f;
    if (c.forced_height >= 0.0f)
        height = std::max(c.forced_height, edges_v);
    else if (s.height.kind == Length::Px || (s.height.kind == Length::Percent && c.cb_height >= 0.0f))
        height = Clamp(ToBorderBox(Resolve(s.height, c.cb_height), edges_v, s.border_box),
                       std::max(height_bounds.low, edges_v), height_bounds.high);

    box.clips = s.overflow_x != kVisible || s.overflow_y != kVisible;
    // Only "scroll" reserves room for its bar in advance. "auto" starts without one and is decided
    // after the first attempt below.
    box.scrollbar_width = s.overflow_y == kScroll ? kScrollbarWidth : 0.0f;
    box.scrollbar_height = s.overflow_x == kScroll ? kScrollbarWidth : 0.0f;
    // Runs at most twice, since only attempt 0 can ask for another round. Without that limit, a
    // bar that changes the content's size could keep the loop going.
    for (int attempt = 0;; ++attempt) {
        float content_w = std::max(0.0f, width - edges_h - box.scrollbar_width);
        float content_h = height >= 0.0f ? std::max(0.0f, height - edges_v - box.scrollbar_height) : -1.0f;
        ContentResult content;
        if (image) {
            // Keeps the picture's ratio: 200 by 100 in a content width of 50 gives a height of 25.
            // An image that is not loaded has zero width and skips the division.
            content.height = intrinsic.x > 0.0f ? intrinsic.y * content_w / intrinsic.x : 0.0f;
        } else if (s.display == kFlex || s.display == kInlineFlex) {
            content = LayoutFlex(e, s, box, content_w, content_h, depth);
        } else {
            content = LayoutBlockFlow(e, box, content_w, content_h, depth);
        }
        float used_height = height;
        if (used_height < 0.0f)
            used_height = Clamp(content.height + edges_v + box.scrollbar_height, std::max(height_bounds.low, edges_v),
                                height_bounds.high);
        box.size = {width, used_height};
        Vector2f client = box.ClientSize();
        // Never smaller than the client area, so the scroll range computed from it cannot be
        // negative.
        box.scroll_size = {
            std::max(client.x, content.extent.x + box.padding.Horizontal()),
            std::max(client.y, content.extent.y + box.padding.Vertical()),
        };
        if (attempt == 0 && box.clips) {
            // Half a pixel of overflow is tolerated, so rounding alone brings up no bar. A bar is
            // also refused where the client area is not larger than the bar itself.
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
    // Content may have shrunk since the last scroll. With a scroll height of 500 and a client
    // height of 200, a position of 400 is pulled back to 300. It needs the final scroll_size,
    // hence its place after the loop.
    scroll_top = Clamp(scroll_top, 0.0f, std::max(0.0f, box.scroll_size.y - box.ClientSize().y));

    // A positioned element, or the top one, is the containing block for absolutes inside it. By
    // now its size and the offsets of its content are set, and LayoutAbsolute reads both.
    if (s.position != kStatic || !Access::Parent(e))
        LayoutAbsolutes(e, mark, false);
    // Lists what was queued in here but belongs to a block further up. It is filled before the
    // call below, which empties those entries from pending_.
    box.escaping.clear();
    for (std::size_t i = mark; i < pending_.size(); ++i)
        box.escaping.push_back(pending_[i].element);
    // At the top of a pass the rest belong to blocks above it, whose boxes stand. They stay in
    // the list: a later layout that keeps this subtree places them again.
    if (&e == pass_root_)
        LayoutAbsolutes(e, mark, true);
}

// A subtree kept as it was still holds absolutes placed in blocks above it; those blocks may
// have changed, so they are placed again.
void LayoutEngine::RequeueEscaping(Element& e, int depth) {
    ElementBox& box = Access::Box(e);
    for (Element* element : box.escaping) {
        // Only what is still inside the subtree (an element removed since took its parent
        // through a layout of its own, which rebuilt this list).
        if (!IsAncestorOrSelf(&e, element) || element == &e)
            continue;
        ElementBox& absolute = Access::Box(*element);
        int position = PositionOf(*element);
        // The containing block is looked up anew, as an ancestor's position may have changed. The
        // stored static position is measured from the element's parent, so the parent is passed as
        // the flow parent.
        pending_.push_back({element, ContainingBlock(*element, position), Access::Parent(*element),
                            absolute.static_position, depth + DepthBelow(*element, e)});
    }
}

// Counts the steps up to the ancestor: 0 for the ancestor itself, 1 for its child, 2 for a
// grandchild. If it is not above the element, the count runs to the top of the tree.
int LayoutEngine::DepthBelow(Element& element, Element& ancestor) {
    int depth = 0;
    for (Element* e = &element; e && e != &ancestor; e = Access::Parent(*e))
        ++depth;
    return depth;
}

void LayoutEngine::LayoutAbsolutes(Element& block, std::size_t mark, bool take_all) {
    for (std::size_t i = mark; i < pending_.size();) {
        if (pending_[i].block == &block || take_all) {
            // Copied and erased before the call, because laying it out can grow or reorder
            // pending_ and would leave a reference dangling. The index stays put, as the next
            // entry has moved into this slot, and the size is read again so that newly queued
            // entries are seen.
            PendingAbsolute next = pending_[i];
            pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
            LayoutAbsolute(next);
        } else {
            ++i;
        }
    }
}

// Sizes the element against its block's padding box, then works out its position there and
// converts it to the parent's coordinates. The block must already have its final size.
void LayoutEngine::LayoutAbsolute(const PendingAbsolute& entry) {
    Element& a = *entry.element;
    Element& block = *entry.block;
    ElementBox& block_box = Access::Box(block);
    const Vector2f cb = block_box.PaddingSize();
    BoxStyle s = ReadStyle(a, dp_);
    float inset[4];
    // An auto side resolves to zero just like a real zero, so the four flags below record which
    // sides were given.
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
    // With both sides given and no width, the element stretches between them: a block of 300 with
    // left 10, right 20 and no margins gives 270. In other cases it shrinks to its content.
    if (s.width.IsAuto() && left && right) {
        c.forced_width = std::max(0.0f, cb.x - inset[kLeft] - inset[kRight] - margin[kLeft] - margin[kRight]);
        c.shrink_to_fit = false;
    }
    if (s.height.IsAuto() && top && bottom)
        c.forced_height = std::max(0.0f, cb.y - inset[kTop] - inset[kBottom] - margin[kTop] - margin[kBottom]);
    Layout(a, c, entry.depth);
    ElementBox& box = Access::Box(a);
    // Set after Layout, which carries the old value through.
    box.out_of_flow = true;

    // The static position in the block's padding box, for sides left auto.
    Vector2f static_position = entry.static_position + Relative(entry.flow_parent, &block) - block_box.PaddingOrigin();
    auto place = [&](int start, int end, bool has_start, bool has_end, float available, float size,
                     float static_value) {
        // Auto margins centre a box whose both sides and size are given.
        if (has_start && has_end) {
            // Auto margins were resolved to zero above, so this is the room left for them. In a
            // block of 300 with both insets 0 and a size of 100, 200 is free and two auto margins
            // get 100 each. It can be negative, and so can the margins then.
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
        // The start side wins when both are given; the end side places the box only on its own.
        if (has_start)
            return inset[start] + margin[start];
        if (has_end)
            return available - inset[end] - margin[end] - size;
        // The static position is the corner of the margin box, so the margin still has to be added
        // to reach the border box.
        return static_value + margin[start];
    };
    float x = place(kLeft, kRight, left, right, cb.x, box.size.x, static_position.x);
    float y = place(kTop, kBottom, top, bottom, cb.y, box.size.y, static_position.y);
    // Replaces the margins Layout stored, in which auto was still zero.
    for (int i = 0; i < 4; ++i)
        box.margin[i] = margin[i];
    Element* parent = Access::Parent(a);
    // The position is known within the containing block, but offsets are kept relative to the
    // parent's border box, so the parent's own place in the block is subtracted.
    Vector2f in_block = block_box.PaddingOrigin() + Vector2f(x, y);
    box.offset = parent ? in_block - Relative(parent, &block) : in_block;
    // Remembered so the box can be placed again when only its block changes.
    box.static_position = entry.static_position + (parent ? Relative(entry.flow_parent, parent) : Vector2f());
}

// Shifts an already placed box. Left wins over right and top over bottom; a right of 10 moves the
// box by -10. Callers must set the offset afresh first, or the shift would add up from one layout
// to the next.
void LayoutEngine::ApplyRelative(Element& child, float cb_width, float cb_height) {
    if (PositionOf(child) != kRelative)
        return;
    Length left = ReadLength(child, PropertyId::Left, dp_), right = ReadLength(child, PropertyId::Right, dp_);
    Length top = ReadLength(child, PropertyId::Top, dp_), bottom = ReadLength(child, PropertyId::Bottom, dp_);
    float dx = !left.IsAuto() ? Resolve(left, cb_width) : !right.IsAuto() ? -Resolve(right, cb_width) : 0.0f;
    // An unknown height of -1 becomes zero, so percentage shifts resolve to zero.
    float height = std::max(cb_height, 0.0f);
    float dy = !top.IsAuto() ? Resolve(top, height) : !bottom.IsAuto() ? -Resolve(bottom, height) : 0.0f;
    ElementBox& box = Access::Box(child);
    box.offset = box.offset + Vector2f(dx, dy);
}

void LayoutEngine::QueueAbsolute(Element& child, Element& flow_parent, Vector2f static_position, int depth) {
    int position = PositionOf(child);
    pending_.push_back({&child, ContainingBlock(child, position), &flow_parent, static_position, depth});
}

// Stacks the children downwards. Neighbouring text and inline children gather in a run, which
// becomes lines when a block or the end is reached. Vertical margins add up and do not collapse: a
// bottom margin of 10 followed by a top margin of 20 leaves 30.
LayoutEngine::ContentResult LayoutEngine::LayoutBlockFlow(Element& e, ElementBox& box, float cw, float ch, int depth) {
    const Vector2f origin = box.PaddingOrigin() + Vector2f(box.padding[kLeft], box.padding[kTop]);
    ContentResult result;
    float y = 0.0f;
    std::vector<Element*> run;
    auto flush = [&] {
        if (run.empty())
            return;
        // A run of nothing but collapsible space, such as line breaks between blocks in the
        // markup, is hidden and takes no height.
        if (std::all_of(run.begin(), run.end(), [](Element* element) { return IsCollapsibleSpace(*element); })) {
            for (Element* element : run)
                Hide(*element);
        } else {
            y += LayoutInline(e, run, origin + Vector2f(0.0f, y), cw, depth, result.extent, origin);
        }
        run.clear();
    };
    for (const ElementPtr& owned : Access::Children(e)) {
        Element& child = *owned;
        // Stops the recursion before the limit. Hiding the child also covers everything it holds.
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
            // Takes no room in the flow and does not end the run, so text on both sides of it
            // stays in the same lines.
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
        // The child may have been absolute in an earlier layout, and Layout keeps that old value.
        child_box.out_of_flow = false;
        // Auto side margins share the room left beside a block.
        Length margin_left = ReadLength(child, PropertyId::MarginLeft, dp_);
        Length margin_right = ReadLength(child, PropertyId::MarginRight, dp_);
        // For a child laid out just now, auto margins are zero here and the whole room is shared:
        // 400 less a width of 300 gives 50 on each side. A child kept as it was still has its
        // share in the margins, so nothing is left and it is not added twice.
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
        // Comes after y and the extent are updated, so a relative shift moves neither the
        // following siblings nor the scroll extent.
        ApplyRelative(child, cw, ch);
    }
    flush();
    result.height = y;
    // Negative margins can pull y back up, so the extent keeps the lowest point reached while the
    // height follows the final y.
    result.extent.y = std::max(result.extent.y, y);
    return result;
}

// The border-box width an element takes when nothing limits it (no wrapping).
float LayoutEngine::MaxContent(Element& e, int depth) {
    ElementBox& box = Access::Box(e);
    // The result is kept for one pass. Nested shrink-to-fit boxes ask for the same widths at every
    // level, and without this each level would measure the whole subtree again.
    if (box.max_content_pass == pass_)
        return box.max_content;
    BoxStyle s = ReadStyle(e, dp_);
    // The container's width is not known while measuring, so percentage padding and margins count
    // as zero.
    float edges = s.border[kLeft] + s.border[kRight] + std::max(0.0f, Resolve(s.padding[kLeft], 0.0f)) +
                  std::max(0.0f, Resolve(s.padding[kRight], 0.0f));
    if (s.overflow_y == kScroll)
        edges += kScrollbarWidth;
    float content = 0.0f;
    // A percentage width depends on the container as well and is treated like auto here. The edges
    // are taken off because they are added again at the end: a border-box width of 100 with edges
    // of 20 leaves 80.
    if (s.width.kind == Length::Px) {
        content = ToBorderBox(s.width.value, edges, s.border_box) - edges;
    } else if (e.GetTagName() == "img") {
        Vector2f size = ImageSize(e);
        content = size.x;
        // Scales by the given height: a 200 by 100 picture with a height of 50 is 100 wide.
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
                // In a flex box each text is an item of its own, while in block flow it joins the
                // inline content next to it.
                if (!flex) {
                    run.push_back(&child);
                    continue;
                }
                if (IsCollapsibleSpace(child))
                    continue;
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
                child_width =
                    MaxContent(child, depth + 1) + Resolve(cs.margin[kLeft], 0.0f) + Resolve(cs.margin[kRight], 0.0f);
            }
            // Items in a row stand side by side and add up; blocks and column items stand one
            // above the other, so the widest decides.
            if (flex && row) {
                content += child_width;
                ++items;
            } else {
                content = std::max(content, child_width);
            }
        }
        flush();
        // Gaps lie between items, so three items with a gap of 10 add 20.
        if (flex && row && items > 1)
            content += Resolve(s.column_gap, 0.0f) * static_cast<float>(items - 1);
    }
    // The reference of -1 lifts a percentage maximum, which cannot be resolved here.
    Bounds bounds = SizeBounds(s.min_width, s.max_width, -1.0f, edges, s.border_box);
    box.max_content = Clamp(content + edges, bounds.low, bounds.high);
    box.max_content_pass = pass_;
    return box.max_content;
}

float LayoutEngine::ImageWidthFromHeight(const BoxStyle& s, const LayoutConstraints& c, Vector2f intrinsic,
                                         float edges_h, float edges_v) {
    // A percentage of an unknown height gives nothing to scale by, so the picture's own width is
    // used.
    if (s.height.kind == Length::Percent && c.cb_height < 0.0f)
        return intrinsic.x + edges_h;
    // Scales the content height without padding and border, then adds the horizontal edges: 200 by
    // 100 at a content height of 50 gives 100 plus edges. The caller has checked that the
    // intrinsic height is above zero.
    float content_height = ToBorderBox(Resolve(s.height, c.cb_height), edges_v, s.border_box) - edges_v;
    return intrinsic.x * content_height / intrinsic.y + edges_h;
}

Vector2f LayoutEngine::ImageSize(Element& e) {
    ElementBox& box = Access::Box(e);
    String source = e.GetAttribute<String>("src", String());
    TextureHandle handle = 0;
    Vector2i dimensions;
    // Source and load state are recorded in the box even when loading fails. The size is then
    // zero, and the image takes up only what its style gives it.
    box.image_source = source;
    box.image_loaded = !source.empty() && GetSourceTexture(source, handle, dimensions);
    if (!box.image_loaded)
        return {};
    return {static_cast<float>(std::max(0, dimensions.x)), static_cast<float>(std::max(0, dimensions.y))};
}

} // namespace layout

namespace {

// Counts the ancestors, so the document is at 0. A subtree layout needs this to meet the depth
// limit at the same level as a layout from the top.
int DepthOf(Element& element) {
    using namespace layout;
    int depth = 0;
    for (Element* e = Access::Parent(element); e; e = Access::Parent(*e))
        ++depth;
    return depth;
}

// Whether changes inside the element leave its border box as it is, so layout can start there.
bool SizeStable(Element& element) {
    using namespace layout;
    ElementBox& box = Access::Box(element);
    // Out-of-flow boxes are placed by LayoutAbsolute, which a layout started at the element itself
    // would skip.
    if (!box.has_layout || !box.displayed || box.out_of_flow || IsText(element))
        return false;
    int display = DisplayOf(element);
    if (display == kInline || element.GetTagName() == "img")
        return false;
    float dp = 1.0f; // only the kinds of the lengths matter here
    Length width = ReadLength(element, PropertyId::Width, dp);
    Length height = ReadLength(element, PropertyId::Height, dp);
    bool width_fixed = !width.IsAuto();
    // A percentage height is fixed only if the containing height was known in the last layout;
    // otherwise it came from the content.
    bool height_fixed =
        height.kind == Length::Px || (height.kind == Length::Percent && box.constraints.cb_height >= 0.0f);
    // A size forced by the parent counts as fixed too, unless the parent derived it from content,
    // which the change may alter.
    const LayoutConstraints& c = box.constraints;
    return (width_fixed || (c.forced_width >= 0.0f && !c.forced_width_from_content)) &&
           (height_fixed || (c.forced_height >= 0.0f && !c.forced_height_from_content));
}

// Properties whose change moves or resizes boxes; the others only change how an element looks.
const PropertyIdSet& LayoutProperties() {
    using namespace layout;
    // Built on the first call. A property missing here does not trigger a new layout when it
    // changes, so any property that Layout or the flows start to read must be added.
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
    using namespace layout;
    // A change to one of these marks the geometry for rebuilding but leaves the boxes where they
    // are.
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
    using namespace layout;
    return a.Intersects(b);
}

// Raised before each engine is made and shared by all documents, so a width cached in a box under
// an earlier pass number is not mistaken for a current one.
int next_pass = 0;

} // namespace

// Marks just this box. UpdateLayout finds it by walking the tree and marks the ancestors itself.
void MarkLayoutDirty(Element& element, bool self) {
    using namespace layout;
    ElementBox& box = Access::Box(element);
    if (self)
        box.needs_layout = true;
    else
        box.descendant_needs_layout = true;
    box.geometry_dirty = true;
    Access::NotePendingUpdate(element);
}

void UpdateLayout(const std::vector<ElementDocument*>& documents, Vector2i dimensions, float dp_ratio,
                  bool everything) {
    using namespace layout;
    for (ElementDocument* document : documents) {
        // Take the changed computed values, and find what must be laid out again.
        std::vector<Element*> starts;
        bool whole = everything || !Access::Box(*document).has_layout;
        // An explicit stack holds each element with its depth, the document being 0, in place of
        // recursion.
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
            // The element's own size or margins may change, and its parent's flow places it among
            // its siblings, so the layout starts at the parent.
            if (box.needs_layout && Access::Parent(*start))
                root = Access::Parent(*start);
            // Marks the boxes between the changed element and the root; Reusable would otherwise
            // keep one of them and the change would not be reached.
            for (Element* e = start; e != root; e = Access::Parent(*e))
                Access::Box(*Access::Parent(*e)).descendant_needs_layout = true;
            // Climbs until an element's size does not depend on its content, or to the document.
            // Each step marks the parent for the same reason as above.
            while (Access::Parent(*root) && !SizeStable(*root)) {
                Access::Box(*Access::Parent(*root)).descendant_needs_layout = true;
                root = Access::Parent(*root);
            }
            roots.push_back(root);
        }
        // Roots inside other roots are laid out with them: the way down to them is marked, or the
        // outer layout would keep the boxes above them as they were and never reach them.
        std::vector<Element*> outer;
        for (Element* root : roots) {
            bool inside = false;
            for (Element* other : roots) {
                if (other == root || !IsAncestorOrSelf(other, root) || IsAncestorOrSelf(root, other))
                    continue;
                inside = true;
                for (Element* e = root; e != other; e = Access::Parent(*e))
                    Access::Box(*Access::Parent(*e)).descendant_needs_layout = true;
            }
            // Several changes can lead to the same root, which needs to be laid out just once.
            if (!inside && std::find(outer.begin(), outer.end(), root) == outer.end())
                outer.push_back(root);
        }
        // Goes by index because the loop can append to the vector, which would invalidate
        // iterators.
        for (std::size_t i = 0; i < outer.size(); ++i) {
            Element* root = outer[i];
            ElementBox& box = Access::Box(*root);
            ++GetLayoutStatistics().layout_roots;
            if (!Access::Parent(*root)) {
                LayoutEngine(dp_ratio, ++next_pass, false).LayoutDocument(*root, dimensions);
                continue;
            }
            Vector2f old_size = box.size;
            // Copied before the layout overwrites them. Layout resolves auto margins to zero, so a
            // root that had a share of free room shows a difference here and its parent is laid
            // out to share it out again.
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
                // What is appended is always an ancestor of the root just done, so the climbing
                // ends at the document at the latest.
                outer.push_back(up);
            }
        }
    }
}

} // namespace Rml::Detail
