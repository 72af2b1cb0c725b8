// The cascade: which declarations apply to an element, and its computed values.

#include "style_sheet_internal.h"
#include "ui_toolkit/element.h"
#include "ui_toolkit/element_document.h"
#include "ui_toolkit/style_sheet_specification.h"

#include <algorithm>

namespace Rml {

// Works straight on the element's private state: Compute gathers declarations, fills one value per
// property id, resolves relative lengths, and then swaps the result in.
class ElementStyle {
public:
    static void Compute(Element& element);

private:
    // One matching rule. The properties pointer borrows from the sheet, so a Match must not
    // outlive the Compute call that collected it.
    struct Match {
        int origin; // 0: the default sheet, 1: the document's sheet
        int specificity;
        int order;
        const PropertyDictionary* properties;
    };
    static void CollectMatches(const StyleSheet& sheet, int origin, const Element& element, std::vector<Match>& out);
    static void
    ResolveRelativeLengths(Element& element,
                           std::array<Property, static_cast<std::size_t>(PropertyId::NumDefinedIds)>& values);
};

void ElementStyle::CollectMatches(const StyleSheet& sheet, int origin, const Element& element,
                                  std::vector<Match>& out) {
    for (const Detail::StyleRule& rule : sheet.rules)
        if (Detail::SelectorMatches(rule.selector, element))
            out.push_back({origin, rule.selector.specificity, rule.order, &rule.properties});
}

void ElementStyle::ResolveRelativeLengths(
    Element& element, std::array<Property, static_cast<std::size_t>(PropertyId::NumDefinedIds)>& values) {
    // font-size in em or % is relative to the parent's font size; other em lengths to the
    // element's own. Computed sizes are px or dp, so children inherit absolute lengths.
    Property& font_size = values[static_cast<std::size_t>(PropertyId::FontSize)];
    // Font size has to be settled before the loop below, which multiplies by it. With a parent at
    // 20px, 1.5em gives 1.5 * 20 = 30px, and 150% gives the same because 150 is first divided by
    // 100.
    if (font_size.unit == Unit::EM || font_size.unit == Unit::PERCENT) {
        // An element without a parent measures against the specification's default font size.
        const Property* base = element.parent_
                                   ? element.parent_->GetProperty(PropertyId::FontSize)
                                   : &StyleSheetSpecification::GetProperty(PropertyId::FontSize)->GetDefaultValue();
        float factor = font_size.Get<float>() / (font_size.unit == Unit::PERCENT ? 100.0f : 1.0f);
        font_size.value = base->Get<float>() * factor;
        font_size.unit = base->unit;
    }
    // Only em is converted here, so percentages on other properties stay in the computed values as
    // percentages. At a font size of 30px, 2em becomes 60px; the unit is copied from the font
    // size, so a dp font size yields dp lengths.
    for (Property& property : values) {
        if (property.unit == Unit::EM) {
            property.value = property.Get<float>() * font_size.Get<float>();
            property.unit = font_size.unit;
        }
    }
}

// Relies on the parent's values being computed already, both for inheritance and for relative font
// sizes. UpdateStyle ensures this for the dirty ancestors it collects.
void ElementStyle::Compute(Element& element) {
    constexpr auto count = static_cast<std::size_t>(PropertyId::NumDefinedIds);
    PropertyDictionary cascaded;
    // Text runs take no rules of their own; they only inherit.
    if (element.tag_ != "#text") {
        std::vector<Match> matches;
        CollectMatches(Detail::DefaultStyleSheet(), 0, element, matches);
        if (const ElementDocument* document = element.GetOwnerDocument();
            document && document->GetStyleSheetContainer())
            CollectMatches(document->GetStyleSheetContainer()->GetStyleSheet(), 1, element, matches);
        // Sorted weakest first, because later matches overwrite earlier ones in the loop below.
        // Origin is compared before specificity: a document rule with (1, 1, 0) sorts after a
        // default rule with (0, 100, 5) and wins.
        std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
            return std::tie(a.origin, a.specificity, a.order) < std::tie(b.origin, b.specificity, b.order);
        });
        for (const Match& match : matches)
            for (const auto& [id, property] : *match.properties) {
                // The rule's property is copied before its specificity is set, so the shared sheet
                // stays unmodified.
                Property& slot = cascaded[id];
                slot = property;
                slot.specificity = match.specificity;
            }
        // Written after the sheet rules, so inline properties beat them whatever their
        // specificity; local properties come last and beat both.
        for (const auto& [id, property] : element.inline_properties_)
            cascaded[id] = property;
        for (const auto& [id, property] : element.local_properties_)
            cascaded[id] = property;
    }

    // Built apart from computed_, so the previous values are still there to compare with further
    // down.
    auto values = std::make_unique<std::array<Property, count>>();
    const PropertyIdSet& inherited = StyleSheetSpecification::GetInheritedProperties();
    // Index 0 is skipped and keeps a default-constructed Property. For the others the first source
    // that applies wins: a cascaded declaration, the parent's value if the property inherits, then
    // the specification's default.
    for (std::size_t i = 1; i < count; ++i) {
        auto id = static_cast<PropertyId>(i);
        Property& value = (*values)[i];
        if (auto found = cascaded.find(id); found != cascaded.end())
            value = found->second;
        else if (inherited.Contains(id) && element.parent_)
            value = *element.parent_->GetProperty(id);
        else if (const PropertyDefinition* definition = StyleSheetSpecification::GetProperty(id))
            value = definition->GetDefaultValue();
        value.source.reset();
    }
    ResolveRelativeLengths(element, *values);

    // The comparison needs the old array, so it must come before the move below. On the first
    // computation there is no old array and each id from 1 up is marked as changed. Ids are only
    // added here, so marks from earlier runs remain.
    for (std::size_t i = 1; i < count; ++i)
        if (!element.computed_ || !((*element.computed_)[i] == (*values)[i]))
            element.changed_properties_.Insert(static_cast<PropertyId>(i));
    element.computed_ = std::move(values);
}

// Styles this element and the dirty ancestors directly above it. Descendants are not visited; they
// keep their own flags until they are updated themselves.
void Element::UpdateStyle() {
    if (!style_dirty_)
        return;
    // A dirty element's ancestors up to the first clean one, styled from the top down (an
    // element's values depend on its parent's).
    std::vector<Element*> chain;
    for (Element* element = this; element && element->style_dirty_; element = element->parent_)
        chain.push_back(element);
    for (auto element = chain.rbegin(); element != chain.rend(); ++element) {
        ElementStyle::Compute(**element);
        (*element)->style_dirty_ = false;
    }
}

} // namespace Rml
