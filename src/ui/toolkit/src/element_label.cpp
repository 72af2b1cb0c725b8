#include "form_controls.h"

#include "layout_engine.h"
#include "toolkit_internal.h"
#include "ui_toolkit/element_document.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace Rml {

namespace Detail {
bool IsLabelable(const Element& element) {
    static constexpr std::array<std::string_view, 6> kTags{"button",   "input",       "textarea",
                                                           "progress", "progressbar", "select"};
    const String& tag = element.GetTagName();
    return std::find(kTags.begin(), kTags.end(), tag) != kTags.end();
}
} // namespace Detail

Element* ElementLabel::GetControl() {
    if (const Variant* for_attribute = GetAttribute("for")) {
        ElementDocument* document = GetOwnerDocument();
        Element* control = document ? document->GetElementById(for_attribute->Get<String>()) : nullptr;
        return control && control != this && Detail::IsLabelable(*control) ? control : nullptr;
    }
    // The first form control inside, depth first, each element before what it holds.
    std::vector<Element*> stack;
    for (int i = GetNumChildren(); i-- > 0;)
        stack.push_back(GetChild(i));
    while (!stack.empty()) {
        Element* element = stack.back();
        stack.pop_back();
        if (Detail::IsLabelable(*element))
            return element;
        for (int i = element->GetNumChildren(); i-- > 0;)
            stack.push_back(element->GetChild(i));
    }
    return nullptr;
}

bool ElementLabel::ProcessDefaultAction(Event& event) {
    if (event.GetId() != EventId::Click || forwarding_)
        return Element::ProcessDefaultAction(event);
    Element* control = GetControl();
    if (!control)
        return false;
    // A click on the control itself (or inside it) is the control's own.
    if (Detail::IsInside(event.GetTargetElement(), control))
        return false;
    // The guard stops labels that lead to each other's controls from clicking without end.
    std::shared_ptr<bool> alive = Detail::ElementAccess::Alive(*this);
    std::shared_ptr<bool> control_alive = Detail::ElementAccess::Alive(*control);
    forwarding_ = true;
    control->Focus(false);
    if (*control_alive)
        control->Click();
    if (*alive)
        forwarding_ = false;
    return true;
}

} // namespace Rml
