#pragma once

// The geometry an element draws (background, borders, text, image, scroll bar), built from its
// laid-out boxes and kept until it changes; and the drawing of documents from it.

#include "ui_toolkit/element_document.h"

#include <vector>

namespace Rml::Detail {

// Builds the element's geometry again, in its own border box's coordinates.
void GenerateGeometry(Element& element);

// Draws the documents, in the order given (back to front), through the render interface.
void RenderDocuments(const std::vector<ElementDocument*>& documents);

} // namespace Rml::Detail
