#pragma once

// The colour rules every document's colours are read with: CSS-style rgba() alpha (a fraction
// from 0 to 1, or a percentage) and the "whitesmoke" keyword, on top of hex and rgb() forms.

#include "ui_toolkit/property_parser.h"

namespace plixoui {

class PropertyParserColorHack : public Rml::PropertyParser {
public:
    // Fills the process-wide keyword table.
    PropertyParserColorHack();
    bool parse_value(Rml::Property& property, const Rml::String& value,
                     const Rml::ParameterMap& parameters) const override;
};

// Registers PropertyParserColorHack as the toolkit's "color" parser. Properties look their
// parsers up by name whenever a value is parsed, so every colour property, including those
// defined before this call, uses it from then on. Called once the toolkit is initialised,
// before any document loads.
void install_color_parser();

} // namespace plixoui
