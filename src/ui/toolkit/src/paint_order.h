#pragma once

// The order in which the elements of a document are drawn, shared by drawing and by hit testing
// (what is drawn last is what the pointer is over).

#include "ui_toolkit/element_document.h"

#include <optional>
#include <vector>

namespace Rml::Detail {

struct ClipRect {
    float left, top, right, bottom;
    bool Empty() const { return right <= left || bottom <= top; }
    bool Contains(Vector2f point) const {
        return point.x >= left && point.x < right && point.y >= top && point.y < bottom;
    }
    ClipRect Intersect(const ClipRect& o) const;
};

struct PaintItem {
    Element* element;
    Vector2f position; // border box, in context pixels
    std::optional<ClipRect> clip;
    float opacity;
};

// The displayed elements of the document, back to front: stacking levels by z-index (negative
// levels below their context's own content, positive ones above, equal levels in document
// order), elements in document order within a level. Subtrees that are fully transparent, not
// displayed or nested too deep are left out.
std::vector<PaintItem> CollectPaintOrder(ElementDocument& document);

// The topmost element whose box holds the point, within its clipping: inline elements by the
// boxes of their lines, a text run by the element that holds it. Null when none does.
Element* HitTest(const std::vector<PaintItem>& items, Vector2f point);

} // namespace Rml::Detail
