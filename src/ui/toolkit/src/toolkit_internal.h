#pragma once

// Internal services shared by the toolkit's parts.

#include "ui_toolkit/element_document.h"
#include "ui_toolkit/render_interface.h"

#include <memory>
#include <string_view>
#include <vector>

namespace Rml {
class Context;
namespace Detail {

// The largest document, fragment or style sheet accepted; far above any menu's size.
inline constexpr std::size_t kMaxMarkupBytes = 4u << 20;
// Element nesting accepted in markup.
inline constexpr int kMaxMarkupDepth = 256;
// Elements (text runs included) one parse may create: bounds the memory a hostile file can claim.
inline constexpr int kMaxMarkupNodes = 16384;

// Reads and parses a document file; null, with the reason logged as "file:line: reason", when
// it cannot be read or parsed.
std::unique_ptr<ElementDocument> LoadDocumentFile(const String& path);
std::unique_ptr<ElementDocument> LoadDocumentText(std::string_view rml, const String& source_url);
// Parses markup into new children of `parent` (all or nothing); false when it does not parse.
bool BuildInnerMarkup(Element& parent, std::string_view rml);

// Forget the factory's registrations, put the toolkit's own parsers back (toolkit shutdown).
void ResetFactory();
void ResetPropertyParsers();
// The property a name stands for, or every property of a shorthand; empty for unknown names.
std::vector<PropertyId> PropertyIdsOfName(std::string_view name);

// Loads (or finds) the texture of a source name through the render interface; layout and
// drawing ask this, and ReleaseTexture forgets it.
bool GetSourceTexture(const String& source, TextureHandle& handle, Vector2i& dimensions);

// Whether `element` is `ancestor` or lies inside it; false for a null element.
inline bool IsInside(const Element* element, const Element* ancestor) {
    for (; element; element = element->GetParentNode())
        if (element == ancestor)
            return true;
    return false;
}

// The attribute's value when the element carries it; a boolean attribute set to false counts as
// absent (code clears "disabled" and "checked" that way).
const Variant* PresentAttribute(const Element& element, const String& name);

} // namespace Detail
} // namespace Rml
