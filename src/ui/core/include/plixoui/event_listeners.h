#pragma once

// Event handlers by name: documents name them in their "on..." attributes ("start_game",
// "set_tab:2"), and the menus register a plain function under each name at UI start-up. Also
// the two custom element tags of the menus' documents.

#include "ui_toolkit/event_listener.h"

#include <memory>
#include <string>
#include <unordered_map>

namespace Rml {
class Event;
}

namespace plixoui {

// Gets the text of the attribute value from its first ':' on (empty without one).
using UiEventHandler = void (*)(const std::string& parameter, Rml::Event& event);

class UiEventListener : public Rml::EventListener {
public:
    UiEventListener(UiEventHandler handler, std::string parameter)
        : handler(handler), parameter(std::move(parameter)) {}
    void ProcessEvent(Rml::Event& event) override { handler(parameter, event); }

    UiEventHandler handler;
    std::string parameter;
};

class UiEventListenerInstancer : public Rml::EventListenerInstancer {
public:
    // The first registration of a name wins.
    void register_event(const std::string& name, UiEventHandler handler);
    // One listener per attribute value, shared by every element that names it; null when the
    // name before the ':' has no handler (nothing is remembered then, but a listener made
    // stays for the instancer's life even if the name is registered later).
    Rml::EventListener* InstanceEventListener(const Rml::String& value, Rml::Element* element) override;

    std::unordered_map<std::string, UiEventHandler> handlers;
    std::unordered_map<std::string, std::unique_ptr<UiEventListener>> listeners;
};

// Registers "plixo-mod-menu" and "plixo-config-sub-menu" with the toolkit's element factory.
// Each UI start-up, after the toolkit's interfaces are installed and before it is initialised.
void register_custom_elements();

} // namespace plixoui
