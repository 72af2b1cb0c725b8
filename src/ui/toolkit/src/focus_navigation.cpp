#include "focus_navigation.h"

#include "layout_engine.h"
#include "toolkit_internal.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Rml::Detail {
namespace {

using Access = ElementAccess;

constexpr int kFocusDisplayNone = 0;
constexpr int kFocusNone = 0;
constexpr int kTabIndexAuto = 1;
enum NavKeyword { kNavNone = 0, kNavAuto = 1, kNavHorizontal = 2, kNavVertical = 3 };

// Walks the document in order: `visit` sees every element the walk enters (the document first)
// and whether it belongs to the tab order.
template <typename Visit> void WalkTabOrder(ElementDocument& document, Visit&& visit) {
    std::vector<std::pair<Element*, int>> stack{{&document, 0}};
    while (!stack.empty()) {
        auto [element, depth] = stack.back();
        stack.pop_back();
        if (element->GetTagName() == "#text" || element->GetProperty<int>(PropertyId::Display) == kFocusDisplayNone ||
            element->GetProperty<int>(PropertyId::Focus) == kFocusNone)
            continue;
        visit(element, element->GetProperty<int>(PropertyId::Visibility) == 0 &&
                           element->GetProperty<int>(PropertyId::TabIndex) == kTabIndexAuto);
        if (depth + 1 >= kMaxLayoutDepth)
            continue;
        for (int i = element->GetNumChildren(); i-- > 0;)
            stack.push_back({element->GetChild(i), depth + 1});
    }
}

struct Box {
    float left, top, right, bottom;
    float CentreX() const { return (left + right) / 2.0f; }
    float CentreY() const { return (top + bottom) / 2.0f; }
};

Box BoxOf(Element& element) {
    float left = element.GetAbsoluteLeft(), top = element.GetAbsoluteTop();
    Vector2f size = Access::Box(element).size;
    return {left, top, left + size.x, top + size.y};
}

} // namespace

std::vector<Element*> TabOrder(ElementDocument& document) {
    std::vector<Element*> order;
    WalkTabOrder(document, [&](Element* element, bool in_order) {
        if (in_order)
            order.push_back(element);
    });
    return order;
}

Element* NextInTabOrder(ElementDocument& document, Element* from, bool forward) {
    // Positions in the walk: `from` need not be in the order, only somewhere in the document.
    std::vector<std::pair<Element*, int>> order;
    int from_position = -1, position = 0;
    WalkTabOrder(document, [&](Element* element, bool in_order) {
        if (element == from)
            from_position = position;
        if (in_order)
            order.push_back({element, position});
        ++position;
    });
    if (order.empty())
        return nullptr;
    if (forward) {
        for (const auto& [element, at] : order)
            if (at > from_position)
                return element;
        return order.front().first;
    }
    if (from_position >= 0)
        for (auto entry = order.rbegin(); entry != order.rend(); ++entry)
            if (entry->second < from_position)
                return entry->first;
    return order.back().first;
}

Element* FindNavigationTarget(Element& from, NavDirection direction) {
    ElementDocument* document = from.GetOwnerDocument();
    if (!document)
        return nullptr;
    const Property* nav =
        from.GetProperty(static_cast<PropertyId>(static_cast<int>(PropertyId::NavUp) + static_cast<int>(direction)));
    if (nav->unit == Unit::STRING) {
        String target = nav->Get<String>();
        return target.size() > 1 && target[0] == '#' ? document->GetElementById(target.substr(1)) : nullptr;
    }
    int keyword = nav->Get<int>();
    if (nav->unit != Unit::KEYWORD || (keyword != kNavAuto && keyword != kNavHorizontal && keyword != kNavVertical))
        return nullptr;

    // Spatial navigation keeps to rows: left and right go only to what shares the row (the
    // two boxes overlap vertically), up and down to the nearest row in their direction first,
    // however far to the side its elements lie, and within a row to the nearest element.
    const Box origin = BoxOf(from);
    const bool horizontal_move = direction == NavDirection::Left || direction == NavDirection::Right;
    const bool same_row = keyword == kNavHorizontal || (keyword == kNavAuto && horizontal_move);
    Element* best = nullptr;
    float best_score = std::numeric_limits<float>::infinity();
    for (Element* candidate : TabOrder(*document)) {
        if (IsInside(candidate, &from) || IsInside(&from, candidate))
            continue;
        Box box = BoxOf(*candidate);
        if (same_row && (box.bottom <= origin.top || box.top >= origin.bottom))
            continue; // not on the same row
        if (keyword == kNavVertical && (box.right <= origin.left || box.left >= origin.right))
            continue; // not in the same column
        float dx = box.CentreX() - origin.CentreX();
        float dy = box.CentreY() - origin.CentreY();
        float along = horizontal_move ? dx : dy;
        float across = std::abs(horizontal_move ? dy : dx);
        if (direction == NavDirection::Left || direction == NavDirection::Up)
            along = -along;
        if (!(along > 0.0f))
            continue;
        // Centre to centre, a row nearer by a pixel outweighs sixteen pixels to the side.
        float score = 16.0f * along + across;
        if (score < best_score) {
            best_score = score;
            best = candidate;
        }
    }
    return best;
}

Element* FindAutofocusElement(ElementDocument& document) {
    for (Element* element : TabOrder(document))
        if (PresentAttribute(*element, "autofocus"))
            return element;
    return nullptr;
}

} // namespace Rml::Detail
