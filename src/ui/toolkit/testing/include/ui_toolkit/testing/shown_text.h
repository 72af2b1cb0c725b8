#pragma once

// What an element shows as text: its text runs, in order.

#include "ui_toolkit/element.h"
#include "ui_toolkit/element_text.h"

#include <string>

namespace ui_toolkit_testing {

inline std::string ShownText(const Rml::Element* element) {
    std::string text;
    for (int i = 0; i < element->GetNumChildren(); ++i) {
        if (const auto* run = dynamic_cast<const Rml::ElementText*>(element->GetChild(i))) {
            text += run->GetText();
        }
    }
    return text;
}

} // namespace ui_toolkit_testing
