/*
 * Turns tags into elements and style sheet text into containers. Registered instancers live in one
 * static registry shared by all callers; they are consulted before the built-in element types, and
 * a tag that neither knows becomes a plain Element.
 */
#include "ui_toolkit/factory.h"

#include "form_controls.h"
#include "string_utilities.h"
#include "style_sheet_internal.h"
#include "toolkit_internal.h"
#include "ui_toolkit/element_document.h"
#include "ui_toolkit/element_tab_set.h"
#include "ui_toolkit/element_text.h"
#include "ui_toolkit/event_listener.h"
#include "ui_toolkit/stream_memory.h"
#include "ui_toolkit/system_interface.h"

namespace Rml {
namespace {

// Holds plain pointers and never deletes them, so an instancer must stay alive while it is
// registered.
struct Registrations {
    std::map<String, ElementInstancer*, std::less<>> element_instancers;
    EventListenerInstancer* event_listener_instancer = nullptr;
};

Registrations& Registry() {
    static Registrations registrations;
    return registrations;
}

} // namespace

// Tags are stored in lower case, so "Button" and "button" share one entry and a later registration
// replaces the earlier one. Passing null removes the entry.
void Factory::RegisterElementInstancer(const String& tag, ElementInstancer* instancer) {
    if (instancer)
        Registry().element_instancers[Detail::ToLowerAscii(tag)] = instancer;
    else
        Registry().element_instancers.erase(Detail::ToLowerAscii(tag));
}

void Factory::RegisterEventListenerInstancer(EventListenerInstancer* instancer) {
    Registry().event_listener_instancer = instancer;
}

ElementPtr Factory::InstanceElement(Element* parent, const String& tag, const XMLAttributes& attributes) {
    auto& instancers = Registry().element_instancers;
    // The tag is looked up exactly as given, while the keys are lower case, so callers must pass
    // it in lower case to find a registered instancer. Only that instancer receives the parent and
    // attributes; the built-in types below get just the tag.
    if (auto found = instancers.find(tag); found != instancers.end())
        return found->second->InstanceElement(parent, tag, attributes);
    if (tag == "tabset")
        return std::make_unique<ElementTabSet>(tag);
    if (tag == "input")
        return std::make_unique<ElementFormControlInput>(tag);
    if (tag == "label")
        return std::make_unique<ElementLabel>(tag);
    if (tag == "#text")
        return std::make_unique<ElementText>(tag);
    return std::make_unique<Element>(tag);
}

EventListener* Factory::InstanceEventListener(const String& value, Element* element) {
    EventListenerInstancer* instancer = Registry().event_listener_instancer;
    return instancer ? instancer->InstanceEventListener(value, element) : nullptr;
}

std::shared_ptr<StyleSheetContainer> Factory::InstanceStyleSheetStream(StreamMemory* stream) {
    if (!stream)
        return nullptr;
    const String& text = stream->GetData();
    const String& url = stream->GetSourceURL();
    // The size is checked first, so oversized text is neither scanned for UTF-8 nor parsed. Either
    // failure is logged and returns null.
    if (text.size() > Detail::kMaxMarkupBytes) {
        Log::Message(Log::LT_ERROR, "%s:1: style sheet larger than %zu bytes; not loaded", url.c_str(),
                     Detail::kMaxMarkupBytes);
        return nullptr;
    }
    if (!Detail::IsValidUtf8(text)) {
        Log::Message(Log::LT_ERROR, "%s:1: style sheet is not valid UTF-8; not loaded", url.c_str());
        return nullptr;
    }
    auto sheet = std::make_unique<StyleSheet>();
    Detail::ParseStyleSheet(*sheet, text, url);
    return std::make_shared<StyleSheetContainer>(std::move(sheet));
}

StyleSheetContainer::StyleSheetContainer(std::unique_ptr<StyleSheet> sheet) : sheet_(std::move(sheet)) {
    // A null sheet is replaced by an empty one, so sheet_ is set once construction ends.
    if (!sheet_)
        sheet_ = std::make_unique<StyleSheet>();
}

StyleSheetContainer::~StyleSheetContainer() = default;

namespace Detail {
// Forgets the registered instancers without destroying them; the built-in tags keep working.
void ResetFactory() {
    Registry() = Registrations();
}
} // namespace Detail

} // namespace Rml
