#pragma once

// Layout of documents: block and inline flow, flex boxes and positioned boxes, laid out again
// only where something changed.

#include "element_box.h"
#include "ui_toolkit/element.h"

namespace Rml {
class Context;
class ElementDocument;
namespace Detail {

// Friend of Element: the parts of an element layout and drawing work on.
struct ElementAccess {
    static ElementBox& Box(Element& element) { return *element.box_; }
    static const std::vector<ElementPtr>& Children(Element& element) { return element.children_; }
    static Element* Parent(Element& element) { return element.parent_; }
    static float& ScrollTop(Element& element) { return element.scroll_top_; }
    // Down once the element is destroyed: what holds an element across a call that may destroy
    // it (an event handler) checks this before touching it again.
    static std::shared_ptr<bool> Alive(Element& element) { return element.alive_; }
    static void NotePendingUpdate(Element& element) { element.NotePendingUpdate(); }
};

// Marks an element whose boxes may change (`self`: its own properties, so its parent lays it out
// again; otherwise only what it holds changed).
void MarkLayoutDirty(Element& element, bool self);

// Takes the changed computed values of every element of the documents, marks layout and geometry
// from them and lays out what is marked. `everything` lays out every document from the top (new
// dimensions or dp ratio, fonts loaded).
void UpdateLayout(const std::vector<ElementDocument*>& documents, Vector2i dimensions, float dp_ratio, bool everything);

} // namespace Detail
} // namespace Rml
