#pragma once

// Turns the text of one property value into a Property.

#include "ui_toolkit/property.h"

#include <map>

namespace Rml {

// Keyword texts and the value each stores; a parser's parameters.
using ParameterMap = std::map<String, int, std::less<>>;

class PropertyParser {
public:
    virtual ~PropertyParser() = default;
    // On success fills `property`'s value and unit and returns true; on failure leaves it
    // unchanged and returns false.
    virtual bool parse_value(Property& property, const String& value, const ParameterMap& parameters) const = 0;
};

// The toolkit's own colour parser, registered under "color" at start-up: "#rgb", "#rgba",
// "#rrggbb", "#rrggbbaa", "rgb(r, g, b)" and "rgba(r, g, b, a)" with channels (alpha
// included) from 0 to 255 or as percentages, and the basic CSS colour keywords.
class PropertyParserColour : public PropertyParser {
public:
    bool parse_value(Property& property, const String& value, const ParameterMap& parameters) const override;
};

} // namespace Rml
