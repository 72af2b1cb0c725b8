#pragma once

// The markup reader: XML syntax into a tree of nodes, checked whole before any element is made.

#include "ui_toolkit/types.h"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace Rml::Detail {

struct MarkupNode {
    bool is_text = false;
    String tag;                                        // lower case
    String text;                                       // text runs: entities decoded; <style>: raw content
    std::vector<std::pair<String, String>> attributes; // names lower case, in document order
    std::vector<MarkupNode> children;
    int line = 0;
};

// Parses `text` into its top-level nodes. `depth_budget` is how deep elements may nest.
// Nothing is returned, and "url:line: reason" is logged, when the markup is refused: not UTF-8,
// too large, an unclosed or mismatched tag, a bad entity, nesting past the budget, too many nodes.
std::optional<std::vector<MarkupNode>> ParseMarkup(std::string_view text, const String& url, int depth_budget);

} // namespace Rml::Detail
