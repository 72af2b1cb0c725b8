/*
 * Pairs the headers inside a "tabs" child with the panels inside a "panels" child by position and
 * shows one pair at a time. A click is traced up to its header and passed to SetActiveTab, which
 * stores the index, refreshes both lists and reports a change. Adding a child applies the stored
 * index again.
 */
#include "ui_toolkit/element_tab_set.h"

#include <vector>

namespace Rml {
namespace {

// The element children in order: the text between headers or panels (the markup's white space)
// is neither.
std::vector<Element*> ElementChildren(Element* parent) {
    // A null parent gives an empty list, so a set without a "tabs" child counts zero tabs.
    std::vector<Element*> children;
    for (int i = 0; parent && i < parent->GetNumChildren(); ++i)
        if (Element* child = parent->GetChild(i); child->GetTagName() != "#text")
            children.push_back(child);
    return children;
}

} // namespace

Element* ElementTabSet::GetChildByTag(const String& tag) {
    for (int i = 0; i < GetNumChildren(); ++i)
        if (GetChild(i)->GetTagName() == tag)
            return GetChild(i);
    return nullptr;
}

int ElementTabSet::GetNumTabs() {
    return static_cast<int>(ElementChildren(GetChildByTag("tabs")).size());
}

void ElementTabSet::ShowActiveTab() {
    const std::vector<Element*> tabs = ElementChildren(GetChildByTag("tabs"));
    for (std::size_t i = 0; i < tabs.size(); ++i)
        tabs[i]->SetPseudoClass("selected", static_cast<int>(i) == active_tab_);
    const std::vector<Element*> panels = ElementChildren(GetChildByTag("panels"));
    for (std::size_t i = 0; i < panels.size(); ++i) {
        // The active panel has its override removed rather than a display value set, so its
        // display can come from the style rules again.
        if (static_cast<int>(i) == active_tab_)
            panels[i]->RemoveProperty(PropertyId::Display);
        else
            panels[i]->SetProperty(PropertyId::Display, Property(0, Unit::KEYWORD));
    }
}

void ElementTabSet::SetActiveTab(int tab_index) {
    // With three tabs only 0 to 2 pass; anything else leaves the state untouched.
    if (tab_index < 0 || tab_index >= GetNumTabs())
        return;
    bool changed = active_tab_ != tab_index;
    active_tab_ = tab_index;
    ShowActiveTab();
    // Sent last, so listeners already see the new tab and panel in place.
    if (changed)
        DispatchEvent(EventId::Tabchange, {{"tab_index", Variant(tab_index)}});
}

void ElementTabSet::OnChildAdd(Element* child) {
    Element::OnChildAdd(child);
    ShowActiveTab();
}

bool ElementTabSet::ProcessDefaultAction(Event& event) {
    if (event.GetId() == EventId::Click) {
        Element* tabs = GetChildByTag("tabs");
        for (Element* element = event.GetTargetElement(); tabs && element && element != this;
             element = element->GetParentNode()) {
            // Climbs until the element is a direct child of "tabs", so a click on something nested
            // in a header still selects that header.
            if (element->GetParentNode() != tabs)
                continue;
            const std::vector<Element*> headers = ElementChildren(tabs);
            for (std::size_t i = 0; i < headers.size(); ++i)
                if (headers[i] == element)
                    SetActiveTab(static_cast<int>(i));
            return true;
        }
    }
    return Element::ProcessDefaultAction(event);
}

} // namespace Rml
