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

void ElementTabSet::SetActiveTab(int tab_index) {
    if (tab_index < 0 || tab_index >= GetNumTabs())
        return;
    Element* tabs = GetChildByTag("tabs");
    for (int i = 0; i < tabs->GetNumChildren(); ++i)
        tabs->GetChild(i)->SetPseudoClass("selected", i == tab_index);
    if (Element* panels = GetChildByTag("panels")) {
        for (int i = 0; i < panels->GetNumChildren(); ++i) {
            if (i == tab_index)
                panels->GetChild(i)->RemoveProperty(PropertyId::Display);
            else
                panels->GetChild(i)->SetProperty(PropertyId::Display, Property(0, Unit::KEYWORD));
        }
    }
    bool changed = active_tab_ != tab_index;
    active_tab_ = tab_index;
    if (changed)
        DispatchEvent(EventId::Tabchange, {{"tab_index", Variant(tab_index)}});
}

} // namespace Rml
