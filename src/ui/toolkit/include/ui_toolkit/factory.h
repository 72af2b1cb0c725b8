#pragma once

// Makes elements by tag, event listeners from attribute values and style sheets from text.

#include "ui_toolkit/element.h"

#include <memory>

namespace Rml {

class EventListenerInstancer;
class StreamMemory;
class StyleSheetContainer;

using XMLAttributes = Dictionary;

class ElementInstancer {
public:
    virtual ~ElementInstancer() = default;
    virtual ElementPtr InstanceElement(Element* parent, const String& tag, const XMLAttributes& attributes) = 0;
};

// Instances T, constructed from the tag.
template <typename T> class ElementInstancerGeneric : public ElementInstancer {
public:
    ElementPtr InstanceElement(Element*, const String& tag, const XMLAttributes&) override {
        return std::make_unique<T>(tag);
    }
};

class Factory {
public:
    // The instancer keeps its ownership and must outlive every element load; registrations end
    // at Shutdown.
    static void RegisterElementInstancer(const String& tag, ElementInstancer* instancer);
    static void RegisterEventListenerInstancer(EventListenerInstancer* instancer);

    static ElementPtr InstanceElement(Element* parent, const String& tag, const XMLAttributes& attributes);
    static EventListener* InstanceEventListener(const String& value, Element* element);

    // Parses a style sheet; its source URL names it in messages. Bad rules and declarations are
    // skipped and logged; a sheet that is not UTF-8 or is too large gives null.
    static std::shared_ptr<StyleSheetContainer> InstanceStyleSheetStream(StreamMemory* stream);
};

} // namespace Rml
