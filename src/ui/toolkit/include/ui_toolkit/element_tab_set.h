#pragma once

// "tabset": tab headers in its "tabs" child, panels in its "panels" child; one tab is active and
// only its panel is displayed. A click on a tab header activates that tab.

#include "ui_toolkit/element.h"

namespace Rml {

class ElementTabSet : public Element {
public:
    explicit ElementTabSet(const String& tag = "tabset") : Element(tag) {}

    // Activates tab `tab_index` (0 first): its header gets ":selected", the other panels are not
    // displayed, and a "tabchange" event with "tab_index" is sent. Indices out of range are ignored.
    void SetActiveTab(int tab_index);
    int GetActiveTab() const { return active_tab_; }
    int GetNumTabs();

protected:
    // Headers and panels take the active tab's state as they arrive.
    void OnChildAdd(Element* child) override;
    bool ProcessDefaultAction(Event& event) override;

private:
    Element* GetChildByTag(const String& tag);
    void ShowActiveTab();
    int active_tab_ = 0;
};

} // namespace Rml
