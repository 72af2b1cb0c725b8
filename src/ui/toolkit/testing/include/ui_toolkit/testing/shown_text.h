#pragma once

// What an element shows as text: its text runs, in order, and a line break ("\n") for each "br".

#include "ui_toolkit/element.h"
#include "ui_toolkit/element_text.h"

#include <string>

namespace ui_toolkit_testing {

inline std::string ShownText(const Rml::Element* element) {
    std::string text;
    for (int i = 0; i < element->GetNumChildren(); ++i) {
        const Rml::Element* child = element->GetChild(i);
        if (const auto* run = dynamic_cast<const Rml::ElementText*>(child)) {
            text += run->GetText();
        } else if (child->GetTagName() == "br") {
            text += '\n';
        }
    }
    return text;
}

} // namespace ui_toolkit_testing
