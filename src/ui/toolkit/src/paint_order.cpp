/*
 * Lists the displayed boxes of a document back to front, and finds the one under a point by
 * walking that list backwards. PaintOrderCollector works in two passes: Collect walks the element
 * tree, accumulates position, clip and opacity, and files each item under a stacking context;
 * Flatten then sorts each context by z and writes its items out. HitTest depends on that order and
 * on the listed elements still being alive.
 */
#include "paint_order.h"

#include "layout_engine.h"

#include <algorithm>
#include <cmath>

namespace Rml::Detail {
namespace {

using Access = ElementAccess;

// One stacking level: items and nested levels in document order, the nested ones with their z.
struct StackingContext {
    struct Entry {
        int z = 0;
        int context = -1; // index of a nested context, or -1 for an item
        PaintItem item{};
    };
    std::vector<Entry> entries;
};

class PaintOrderCollector {
public:
    // The document goes into context 0 without its own z-index being read. The result is moved
    // out, so a collector serves one call.
    std::vector<PaintItem> Collect(ElementDocument& document) {
        contexts_.emplace_back();
        Collect(document, Vector2f(), std::nullopt, 1.0f, 0, 0);
        Flatten(0);
        return std::move(items_);
    }

private:
    // No value means the element opens no level of its own; a number, 0 included, does. The clamp
    // precedes the cast because converting an out-of-range float to int is undefined.
    static std::optional<int> ZIndex(Element& element) {
        const Property* z = element.GetProperty(PropertyId::ZIndex);
        if (z->unit == Unit::KEYWORD)
            return std::nullopt;
        float value = z->Get<float>();
        if (!std::isfinite(value))
            return 0;
        return static_cast<int>(std::clamp(value, -1.0e6f, 1.0e6f));
    }

    void Collect(Element& element, Vector2f parent_position, std::optional<ClipRect> clip, float opacity, int context,
                 int depth) {
        ElementBox& box = Access::Box(element);
        if (!box.displayed || depth >= kMaxLayoutDepth)
            return;
        float own = element.GetProperty(PropertyId::Opacity)->Get<float>();
        // Opacity multiplies down the tree: 0.5 inside 0.5 gives 0.25.
        opacity *= std::isfinite(own) ? std::clamp(own, 0.0f, 1.0f) : 1.0f;
        if (opacity <= 0.0f)
            return; // nothing in a transparent subtree shows
        Vector2f position = parent_position + box.offset;
        contexts_[static_cast<std::size_t>(context)].entries.push_back({0, -1, {&element, position, clip, opacity}});

        // The element's own item was stored above with the clip from outside: its own clip narrows
        // that one for its descendants only.
        if (box.clips) {
            Vector2f padding = box.PaddingSize();
            Vector2f corner = position + box.PaddingOrigin();
            ClipRect own_clip{corner.x, corner.y, corner.x + padding.x, corner.y + padding.y};
            clip = clip ? clip->Intersect(own_clip) : own_clip;
        }
        // Scrolling shifts the children but neither this box nor the clip computed from it.
        Vector2f children_position = position - Vector2f(0.0f, element.GetScrollTop());
        for (const ElementPtr& child : Access::Children(element)) {
            std::optional<int> z = ZIndex(*child);
            if (!z) {
                Collect(*child, children_position, clip, opacity, context, depth + 1);
                continue;
            }
            int nested = static_cast<int>(contexts_.size());
            // Growing contexts_ may move its elements, so contexts are passed as indices and
            // looked up anew. If the child is not displayed, its context stays empty and Flatten
            // writes nothing for it.
            contexts_.emplace_back();
            contexts_[static_cast<std::size_t>(context)].entries.push_back({*z, nested, {}});
            Collect(*child, children_position, clip, opacity, nested, depth + 1);
        }
    }

    // Items rank 0 and nested contexts rank by z: A, z 2, z -1, B, z 0 becomes z -1, A, B, z 0, z
    // 2. The stable sort keeps equal ranks in document order. A nested context is written out
    // whole, so a high z inside it cannot rise above a context that outranks it.
    void Flatten(int context) {
        std::vector<StackingContext::Entry> entries = contexts_[static_cast<std::size_t>(context)].entries;
        std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            auto rank = [](const StackingContext::Entry& e) { return e.context < 0 ? 0 : e.z; };
            return rank(a) < rank(b);
        });
        for (const StackingContext::Entry& entry : entries) {
            if (entry.context >= 0)
                Flatten(entry.context);
            else
                items_.push_back(entry.item);
        }
    }

    std::vector<StackingContext> contexts_;
    std::vector<PaintItem> items_;
};

bool InsideBox(const PaintItem& item, Vector2f point) {
    const ElementBox& box = Access::Box(*item.element);
    auto inside = [&](Vector2f corner, Vector2f size) {
        return point.x >= corner.x && point.x < corner.x + size.x && point.y >= corner.y && point.y < corner.y + size.y;
    };
    if (box.fragments.empty())
        return inside(item.position, box.size);
    for (const Rectangle& fragment : box.fragments)
        if (inside(item.position + fragment.position, fragment.size))
            return true;
    return false;
}

} // namespace

// Disjoint rectangles give an inverted one, such as left 20 and right 10, for which Contains is
// false at every point.
ClipRect ClipRect::Intersect(const ClipRect& o) const {
    return {std::max(left, o.left), std::max(top, o.top), std::min(right, o.right), std::min(bottom, o.bottom)};
}

std::vector<PaintItem> CollectPaintOrder(ElementDocument& document) {
    return PaintOrderCollector().Collect(document);
}

Element* HitTest(const std::vector<PaintItem>& items, Vector2f point) {
    for (auto item = items.rbegin(); item != items.rend(); ++item) {
        Element* element = item->element;
        if (item->clip && !item->clip->Contains(point))
            continue;
        // Elements that are not visible remain in the list, so they are passed over here and what
        // lies behind them can be hit.
        if (element->GetProperty<int>(PropertyId::Visibility) != 0 || !InsideBox(*item, point))
            continue;
        // Text belongs to the element that holds it: that is where the pointer is.
        while (element->GetTagName() == "#text" && element->GetParentNode())
            element = element->GetParentNode();
        return element;
    }
    return nullptr;
}

} // namespace Rml::Detail
