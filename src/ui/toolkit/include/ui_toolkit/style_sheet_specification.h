#pragma once

// The table of style properties the toolkit knows and of the parsers that read their values.

#include "ui_toolkit/property_parser.h"

#include <memory>
#include <vector>

namespace Rml {

// One property: its name, whether it inherits, its initial value and the parsers that may read
// it. Parsers are named, not held, and looked up each time a value is parsed, so a parser
// registered later under an existing name serves every property that names it.
class PropertyDefinition {
public:
    struct ParserUse {
        String parser_name;
        ParameterMap parameters;
    };

    PropertyDefinition(PropertyId id, String name, bool inherited, Property default_value,
                       std::vector<ParserUse> parsers);

    PropertyId GetId() const { return id_; }
    const String& GetName() const { return name_; }
    bool IsInherited() const { return inherited_; }
    const Property& GetDefaultValue() const { return default_value_; }
    // Tries each parser in order; the first that succeeds fills `property`.
    bool ParseValue(Property& property, const String& value) const;

private:
    PropertyId id_;
    String name_;
    bool inherited_;
    Property default_value_;
    std::vector<ParserUse> parsers_;
};

class StyleSheetSpecification {
public:
    // The id of a property by its name; PropertyId::Invalid for unknown names and shorthands.
    static PropertyId GetPropertyId(const String& property_name);
    static const String& GetPropertyName(PropertyId id);
    static const PropertyDefinition* GetProperty(PropertyId id);
    static const PropertyIdSet& GetInheritedProperties();

    // The parser registered under a name; null when there is none.
    static PropertyParser* GetParser(const String& parser_name);
    // Registers `parser` under `parser_name`, replacing (and destroying) a parser registered
    // there before. The specification owns it until the toolkit shuts down, which puts the
    // toolkit's own parsers back.
    static bool RegisterParser(const String& parser_name, std::unique_ptr<PropertyParser> parser);

    // Parses one declaration "name: value" (a property or a shorthand) into `properties`.
    // All or nothing: on failure `properties` is unchanged.
    static bool ParsePropertyDeclaration(PropertyDictionary& properties, const String& property_name,
                                         const String& property_value);
};

} // namespace Rml
