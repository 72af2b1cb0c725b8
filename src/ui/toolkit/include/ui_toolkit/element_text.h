#pragma once

// A run of text inside an element (tag "#text").

#include "ui_toolkit/element.h"

namespace Rml {

class ElementText : public Element {
public:
    explicit ElementText(const String& tag = "#text") : Element(tag) {}
    const String& GetText() const { return text_; }
    void SetText(const String& text);

private:
    String text_;
};

} // namespace Rml
