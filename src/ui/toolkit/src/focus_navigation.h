#pragma once

// Where keyboard focus goes: tab order, the nav properties' targets and the autofocus element.

#include "ui_toolkit/element_document.h"

#include <vector>

namespace Rml::Detail {

// Elements the keyboard moves focus between, in document order: displayed, visible, "focus"
// auto and "tab-index" auto. Nothing inside an element that is not displayed or whose "focus"
// is none counts.
std::vector<Element*> TabOrder(ElementDocument& document);

// The next (or previous) element in the document's tab order after `from`, wrapping around at
// the ends; `from` need not be in tab order itself. Null when the order is empty.
Element* NextInTabOrder(ElementDocument& document, Element* from, bool forward);

enum class NavDirection { Up = 0, Right = 1, Down = 2, Left = 3 };

// Where the key of `direction` moves focus from `from`, by its nav property of that direction:
// none stays (null); "#id" names the element; auto goes to the nearest element of the tab order
// whose box centre lies that way, and horizontal or vertical do the same among the elements on
// the same row or in the same column.
Element* FindNavigationTarget(Element& from, NavDirection direction);

// The first element of the tab order carrying the attribute "autofocus"; null when none does.
Element* FindAutofocusElement(ElementDocument& document);

} // namespace Rml::Detail
