/*
 * Turns the event text of the toolkit's documents into listeners and makes the elements of two
 * custom tags. A text names a handler, which must be registered before a listener can be made for
 * it; that listener is then shared by later requests with the same text. The custom elements come
 * from functions in the menus() table.
 */
#include "plixoui/event_listeners.h"

#include "plixoui/menu_controller.h"
#include "ui_toolkit/factory.h"

#include <array>

namespace plixoui {

void UiEventListenerInstancer::register_event(const std::string& name, UiEventHandler handler) {
    // A name already registered keeps its first handler: emplace does not overwrite.
    handlers.emplace(name, handler);
}

Rml::EventListener* UiEventListenerInstancer::InstanceEventListener(const Rml::String& value, Rml::Element*) {
    if (auto found = listeners.find(value); found != listeners.end()) {
        return found->second.get();
    }
    const std::size_t colon = value.find(':');
    const std::string name = value.substr(0, colon);
    // The parameter keeps the colon: "tab:2" gives the name "tab" and the parameter ":2".
    const std::string parameter = colon == std::string::npos ? std::string() : value.substr(colon);
    const auto handler = handlers.find(name);
    if (handler == handlers.end()) {
        // Nothing is stored for an unknown name, so a later request succeeds once the handler is
        // registered.
        return nullptr;
    }
    auto listener = std::make_unique<UiEventListener>(handler->second, parameter);
    UiEventListener* made = listener.get();
    listeners.emplace(value, std::move(listener));
    return made;
}

namespace {

// The element classes live in the menus' library; their table makes them (plain elements until
// the menus are installed).
class CustomElementInstancer : public Rml::ElementInstancer {
public:
    explicit CustomElementInstancer(Rml::ElementPtr (*Menus::*make)(const std::string&)) : make_(make) {}
    Rml::ElementPtr InstanceElement(Rml::Element*, const Rml::String& tag, const Rml::XMLAttributes&) override {
        // The table is read for each element, so menus installed after registration still take
        // effect.
        return (menus().*make_)(tag);
    }

private:
    Rml::ElementPtr (*Menus::*make_)(const std::string&);
};

struct CustomElement {
    const char* tag;
    CustomElementInstancer instancer;
};

// Lives for the whole process: the toolkit keeps pointers to the instancers while it runs.
std::array<CustomElement, 2>& custom_elements() {
    static auto* table = new std::array<CustomElement, 2>{{
        {"plixo-mod-menu", CustomElementInstancer(&Menus::create_mod_menu_element)},
        {"plixo-config-sub-menu", CustomElementInstancer(&Menus::create_config_sub_menu_element)},
    }};
    return *table;
}

} // namespace

void register_custom_elements() {
    for (CustomElement& element : custom_elements()) {
        Rml::Factory::RegisterElementInstancer(element.tag, &element.instancer);
    }
}

} // namespace plixoui
