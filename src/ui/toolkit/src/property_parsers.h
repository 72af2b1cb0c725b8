#pragma once

// The toolkit's property parsers other than the colour parser (public, since callers name it).

#include "ui_toolkit/property_parser.h"

namespace Rml::Detail {

// Numbers and lengths. Each mode accepts a number within the style bounds followed by a unit
// it allows; a length written without a unit is taken as px.
class PropertyParserNumber : public PropertyParser {
public:
    enum class Mode { Number, Length, LengthPercent, NumberLengthPercent };
    explicit PropertyParserNumber(Mode mode) : mode_(mode) {}
    bool parse_value(Property& property, const String& value, const ParameterMap& parameters) const override;

private:
    Mode mode_;
};

// One keyword of the property's list (case-insensitive); the value stored is the keyword's
// index, or the value the list gives it ("normal=400").
class PropertyParserKeyword : public PropertyParser {
public:
    bool parse_value(Property& property, const String& value, const ParameterMap& parameters) const override;
};

// Any text; one pair of enclosing quotes is removed.
class PropertyParserString : public PropertyParser {
public:
    bool parse_value(Property& property, const String& value, const ParameterMap& parameters) const override;
};

// "none, block, inline" → {none: 0, block: 1, inline: 2}; "normal=400, bold=700" → those values.
ParameterMap MakeKeywordParameters(std::string_view list);

} // namespace Rml::Detail
