/*
 * Parses selector text into compounds joined by combinators, and tests a parsed selector against
 * an element in the tree. SelectorReader walks the text once from left to right and gives up with
 * nullopt at the first thing it does not understand. Matching goes the other way: the rightmost
 * compound must fit the element itself, and the remaining ones are then placed on its ancestors.
 * Names are lower-cased while parsing where case should not matter, so matching can compare
 * strings exactly.
 */
#include "style_sheet_internal.h"

#include "string_utilities.h"
#include "toolkit_internal.h"
#include "ui_toolkit/element.h"

#include <algorithm>

namespace Rml::Detail {
namespace {

// A selector with more parts than this is refused: no real sheet comes close, and the bound
// keeps matching cost proportional to the tree depth.
constexpr std::size_t kMaxCompounds = 32;

// Bytes from 0x80 up count as name characters, which keeps UTF-8 names whole. The cast is needed
// because plain char may be signed, and such bytes would then compare as negative.
bool IsIdentifierChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// Expects a lower-case name. A name not listed makes the whole selector invalid, so a new
// pseudo-class has to be added here before sheets can use it.
bool IsKnownPseudoClass(std::string_view name) {
    // ":selected" is the tab set's mark on its active tab header.
    for (std::string_view known : {"hover", "active", "focus", "focus-visible", "checked", "disabled", "selected"})
        if (name == known)
            return true;
    return false;
}

class SelectorReader {
public:
    explicit SelectorReader(std::string_view text) : text_(text) {}

    // Alternates compounds and combinators, so a successful result has at least one compound and
    // exactly one combinator fewer than compounds. SelectorMatches relies on both.
    std::optional<Selector> Read() {
        Selector selector;
        SkipSpaces();
        while (true) {
            std::optional<CompoundSelector> compound = ReadCompound();
            // The count is tested before the new compound is added, so 32 are accepted and the
            // 33rd is refused.
            if (!compound || selector.compounds.size() == kMaxCompounds)
                return std::nullopt;
            selector.compounds.push_back(std::move(*compound));
            // White space must be noted before looking for '>': "a b" is a descendant, while "a >
            // b" and "a>b" are both a child. Two compounds with neither between them, as in "*a",
            // are refused.
            bool had_space = SkipSpaces();
            if (AtEnd())
                break;
            if (Peek() == '>') {
                ++pos_;
                SkipSpaces();
                selector.combinators.push_back(Combinator::Child);
            } else if (had_space) {
                selector.combinators.push_back(Combinator::Descendant);
            } else {
                return std::nullopt;
            }
            // Reached at the end of the text when a '>' has nothing after it, as in "a >".
            if (AtEnd())
                return std::nullopt;
        }
        int ids = 0, classes = 0, tags = 0;
        for (const CompoundSelector& c : selector.compounds) {
            ids += c.id.empty() ? 0 : 1;
            classes += static_cast<int>(c.classes.size() + c.attributes.size() + c.pseudo_classes.size());
            tags += c.tag.empty() ? 0 : 1;
        }
        // One byte per kind, so a single id outweighs any number of classes. The caps stop a count
        // from carrying into the next byte. "div#a.b:hover" has 1 id, 2 class-like tests and 1
        // tag: 65536 + 512 + 1 = 66049.
        selector.specificity = (std::min(ids, 255) << 16) | (std::min(classes, 255) << 8) | std::min(tags, 255);
        return selector;
    }

private:
    bool AtEnd() const { return pos_ >= text_.size(); }
    // No bounds check: test AtEnd() first.
    char Peek() const { return text_[pos_]; }
    bool SkipSpaces() {
        std::size_t start = pos_;
        while (!AtEnd() && IsSpace(Peek()))
            ++pos_;
        return pos_ != start;
    }
    String ReadIdentifier() {
        std::size_t start = pos_;
        while (!AtEnd() && IsIdentifierChar(Peek()))
            ++pos_;
        return String(text_.substr(start, pos_ - start));
    }

    // Reads an optional tag or '*', then any run of id, class, pseudo-class and attribute tests.
    // An unexpected character ends the compound without failing, leaving Read to decide whether it
    // is a valid separator. A '*' leaves the tag empty, so it matches every tag and adds nothing
    // to the specificity.
    std::optional<CompoundSelector> ReadCompound() {
        CompoundSelector compound;
        bool any = false;
        if (!AtEnd() && Peek() == '*') {
            ++pos_;
            any = true;
        } else if (!AtEnd() && IsIdentifierChar(Peek())) {
            compound.tag = ToLowerAscii(ReadIdentifier());
            any = true;
        }
        while (!AtEnd()) {
            char c = Peek();
            if (c == '#' || c == '.' || c == ':') {
                ++pos_;
                String name = ReadIdentifier();
                if (name.empty())
                    return std::nullopt;
                if (c == '#') {
                    // An element has one id, so "#a#b" could never match and is refused; "#a#a" is
                    // accepted and counts once.
                    if (!compound.id.empty() && compound.id != name)
                        return std::nullopt;
                    compound.id = std::move(name);
                } else if (c == '.') {
                    compound.classes.push_back(std::move(name));
                } else {
                    // Pseudo-class names ignore case; ids and classes keep the case they were
                    // written in.
                    name = ToLowerAscii(name);
                    if (!IsKnownPseudoClass(name))
                        return std::nullopt;
                    compound.pseudo_classes.push_back(std::move(name));
                }
            } else if (c == '[') {
                ++pos_;
                SkipSpaces();
                CompoundSelector::AttributeTest test{ToLowerAscii(ReadIdentifier()), std::nullopt};
                SkipSpaces();
                if (test.name.empty() || AtEnd())
                    return std::nullopt;
                // Without '=' the value stays nullopt and the test is for presence alone, which
                // differs from [name=""], a test for an empty value.
                if (Peek() == '=') {
                    ++pos_;
                    SkipSpaces();
                    if (AtEnd())
                        return std::nullopt;
                    if (Peek() == '"' || Peek() == '\'') {
                        char quote = Peek();
                        // A quoted value runs to the next matching quote, so it may hold spaces or
                        // ']'. There are no escapes.
                        std::size_t end = text_.find(quote, pos_ + 1);
                        if (end == std::string_view::npos)
                            return std::nullopt;
                        test.value = String(text_.substr(pos_ + 1, end - pos_ - 1));
                        pos_ = end + 1;
                    } else {
                        test.value = ReadIdentifier();
                        if (test.value->empty())
                            return std::nullopt;
                    }
                    SkipSpaces();
                }
                if (AtEnd() || Peek() != ']')
                    return std::nullopt;
                ++pos_;
                compound.attributes.push_back(std::move(test));
            } else {
                break;
            }
            any = true;
        }
        if (!any)
            return std::nullopt;
        return compound;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

bool PseudoClassHolds(const Element& element, const String& name) {
    if (element.IsPseudoClassSet(name))
        return true;
    // Form state written as attributes ("disabled", "checked") counts as well.
    return (name == "disabled" || name == "checked") && PresentAttribute(element, name) != nullptr;
}

bool CompoundMatches(const CompoundSelector& compound, const Element& element) {
    if (!compound.tag.empty() && compound.tag != element.GetTagName())
        return false;
    if (!compound.id.empty() && compound.id != element.GetId())
        return false;
    for (const String& class_name : compound.classes)
        if (!element.IsClassSet(class_name))
            return false;
    for (const CompoundSelector::AttributeTest& test : compound.attributes) {
        const Variant* value = PresentAttribute(element, test.name);
        // The attribute's value is compared in its string form, with case significant.
        if (!value || (test.value && value->Get<String>() != *test.value))
            return false;
    }
    for (const String& pseudo_class : compound.pseudo_classes)
        if (!PseudoClassHolds(element, pseudo_class))
            return false;
    return true;
}

} // namespace

std::optional<Selector> ParseSelector(std::string_view text) {
    // A comma is not part of the grammar here, so callers split selector lists first.
    return SelectorReader(Trim(text)).Read();
}

// Needs at least one compound, as ParseSelector guarantees; with none, the subtraction below would
// wrap around.
bool SelectorMatches(const Selector& selector, const Element& element) {
    const std::size_t last = selector.compounds.size() - 1;
    if (!CompoundMatches(selector.compounds[last], element))
        return false;
    if (last == 0)
        return true;

    // The element's ancestors, nearest first.
    std::vector<const Element*> ancestors;
    for (const Element* p = element.GetParentNode(); p; p = p->GetParentNode())
        ancestors.push_back(p);

    // Compounds right to left over the ancestors. reachable[j]: the compounds placed so far
    // can end with the current compound at ancestors[j] (j = -1 stands for the element itself,
    // stored at index 0). Each step is linear in the depth, so no sheet can make matching
    // explode, whatever its mix of combinators.
    const std::size_t depth = ancestors.size();
    // Index 0 is the element and index j is ancestors[j - 1], so the parent of the node at index j
    // - 1 is at index j.
    std::vector<char> reachable(depth + 1, 0), next(depth + 1, 0);
    reachable[0] = 1;
    // Runs from last - 1 down to 0. Take "a > b c" on a c inside b1 inside b2 inside a. Compound b
    // can be placed at indexes 1 and 2; compound a then needs a reachable child, and index 3 has
    // one in b2. Settling for the nearest b would have missed this match.
    for (std::size_t i = last; i-- > 0;) {
        std::fill(next.begin(), next.end(), 0);
        bool child = selector.combinators[i] == Combinator::Child;
        bool any_before = false; // some position nearer the element is reachable
        bool found = false;
        for (std::size_t j = 1; j <= depth; ++j) {
            any_before = any_before || reachable[j - 1];
            bool placed = child ? reachable[j - 1] : any_before;
            if (placed && CompoundMatches(selector.compounds[i], *ancestors[j - 1])) {
                next[j] = 1;
                found = true;
            }
        }
        if (!found)
            return false;
        // The fill cleared next[0] and the loop starts at 1, so after the first swap the element
        // itself is no longer a starting point.
        reachable.swap(next);
    }
    return true;
}

// A boolean attribute set to false is reported as nullptr, the same as a missing one, so it fails
// both [name] tests and the form-state check in PseudoClassHolds.
const Variant* PresentAttribute(const Element& element, const String& name) {
    const Variant* value = element.GetAttribute(name);
    if (value && value->GetType() == Variant::BOOL && !value->Get<bool>())
        return nullptr;
    return value;
}

} // namespace Rml::Detail
