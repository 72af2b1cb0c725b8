#include "ui_toolkit/element_tab_set.h"

namespace Rml {

Element* ElementTabSet::GetChildByTag(const String& tag) {
    for (int i = 0; i < GetNumChildren(); ++i)
        if (GetChild(i)->GetTagName() == tag)
            return GetChild(i);
    return nullptr;
}

int ElementTabSet::GetNumTabs() {
    Element* tabs = GetChildByTag("tabs");
    return tabs ? tabs->GetNumChildren() : 0;
}

void ElementTabSet::ShowActiveTab() {
    if (Element* tabs = GetChildByTag("tabs"))
        for (int i = 0; i < tabs->GetNumChildren(); ++i)
            tabs->GetChild(i)->SetPseudoClass("selected", i == active_tab_);
    if (Element* panels = GetChildByTag("panels")) {
        for (int i = 0; i < panels->GetNumChildren(); ++i) {
            if (i == active_tab_)
                panels->GetChild(i)->RemoveProperty(PropertyId::Display);
            else
                panels->GetChild(i)->SetProperty(PropertyId::Display, Property(0, Unit::KEYWORD));
        }
    }
}

void ElementTabSet::SetActiveTab(int tab_index) {
    if (tab_index < 0 || tab_index >= GetNumTabs())
        return;
    bool changed = active_tab_ != tab_index;
    active_tab_ = tab_index;
    ShowActiveTab();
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
            if (element->GetParentNode() != tabs)
                continue;
            for (int i = 0; i < tabs->GetNumChildren(); ++i)
                if (tabs->GetChild(i) == element)
                    SetActiveTab(i);
            return true;
        }
    }
    return Element::ProcessDefaultAction(event);
}

} // namespace Rml
