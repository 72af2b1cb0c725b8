#pragma once

// What a parsed style sheet holds: rules of a selector and the declarations it applies.

#include "ui_toolkit/property.h"
#include "ui_toolkit/style_sheet.h"

#include <optional>
#include <string_view>

namespace Rml {

class Element;

namespace Detail {

// One compound selector: tag (empty for any), id, classes, attribute tests and pseudo-classes
// that must all hold for one element.
struct CompoundSelector {
    struct AttributeTest {
        String name;
        std::optional<String> value; // no value: the attribute is present
    };
    String tag;
    String id;
    StringList classes;
    std::vector<AttributeTest> attributes;
    StringList pseudo_classes;
};

enum class Combinator { Descendant, Child };

// Compounds from left to right; combinators[i] joins compounds[i] and compounds[i + 1].
struct Selector {
    std::vector<CompoundSelector> compounds;
    std::vector<Combinator> combinators;
    int specificity = 0;
};

// Parses one selector (no commas); nullopt when it is not one this toolkit understands.
std::optional<Selector> ParseSelector(std::string_view text);
bool SelectorMatches(const Selector& selector, const Element& element);

struct StyleRule {
    Selector selector;
    PropertyDictionary properties;
    int order = 0; // source order within the sheet
};

} // namespace Detail

class StyleSheet {
public:
    std::vector<Detail::StyleRule> rules;
};

namespace Detail {

// Parses sheet text into `sheet`, appending rules after those it holds. Bad selectors and
// declarations are logged as "url:line: reason" and skipped.
void ParseStyleSheet(StyleSheet& sheet, std::string_view text, const String& source_url);

// The sheet every document is styled with before its own: the display of the tags with meaning.
const StyleSheet& DefaultStyleSheet();

} // namespace Detail
} // namespace Rml
