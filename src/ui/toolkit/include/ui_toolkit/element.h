#pragma once

// A node of a document: tag, id, classes, attributes, children, style properties and event
// listeners. Custom element classes derive from it.

#include "ui_toolkit/event.h"
#include "ui_toolkit/property.h"

#include <array>
#include <memory>
#include <vector>

namespace Rml {

class Context;
class Element;
class ElementDocument;
class EventListener;
namespace Detail {
struct ElementBox;
struct ElementAccess;
} // namespace Detail

using ElementPtr = std::unique_ptr<Element>;
using ElementList = std::vector<Element*>;

class Element {
public:
    explicit Element(const String& tag);
    virtual ~Element();
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;

    // Identity.
    const String& GetTagName() const { return tag_; }
    const String& GetId() const { return id_; }
    void SetId(const String& id);
    void SetClass(const String& class_name, bool activate);
    bool IsClassSet(const String& class_name) const;
    void SetClassNames(const String& class_names);
    String GetClassNames() const;

    // Attributes. Setting "id", "class" or "style" also sets the id, the classes or the inline
    // style; "on<event>" attaches the listener the event-listener instancer makes for the value.
    void SetAttribute(const String& name, const Variant& value);
    const Variant* GetAttribute(const String& name) const;
    template <typename T> T GetAttribute(const String& name, const T& default_value) const {
        const Variant* value = GetAttribute(name);
        return value ? value->Get<T>(default_value) : default_value;
    }
    bool HasAttribute(const String& name) const { return GetAttribute(name) != nullptr; }
    void RemoveAttribute(const String& name);
    const Dictionary& GetAttributes() const { return attributes_; }

    // Tree.
    Element* AppendChild(ElementPtr child);
    // Inserts `child` before `adjacent_element`; appends it when that is null or not a child.
    Element* InsertBefore(ElementPtr child, Element* adjacent_element);
    // Takes `child` out of this element; the caller owns it. Null when it is not a child.
    ElementPtr RemoveChild(Element* child);
    Element* GetParentNode() const { return parent_; }
    int GetNumChildren() const { return static_cast<int>(children_.size()); }
    Element* GetChild(int index) const;
    Element* GetFirstChild() const { return GetChild(0); }
    Element* GetLastChild() const { return GetChild(GetNumChildren() - 1); }
    Element* GetNextSibling() const;
    Element* GetPreviousSibling() const;
    ElementDocument* GetOwnerDocument() const;
    Context* GetContext() const;
    // This element or the first descendant (in document order) with the id.
    Element* GetElementById(const String& id);
    // Replaces the children with the markup's elements. Markup that does not parse changes
    // nothing and is reported in the log.
    void SetInnerRML(const String& rml);

    // Style. Local properties override the style attribute, which overrides the style sheets.
    bool SetProperty(PropertyId id, const Property& property);
    // Parses "name: value" (shorthands too); false, and nothing changed, when it does not parse.
    bool SetProperty(const String& name, const String& value);
    void RemoveProperty(PropertyId id);
    void RemoveProperty(const String& name);
    // The value set on this element itself (locally, else by its style attribute), or null.
    const Property* GetLocalProperty(PropertyId id) const;
    // The computed value: cascaded, inherited or initial, with em lengths resolved.
    const Property* GetProperty(PropertyId id);
    template <typename T> T GetProperty(PropertyId id) {
        const Property* property = GetProperty(id);
        return property ? property->Get<T>() : T();
    }
    // The computed values that changed since the last call (layout and drawing read this).
    PropertyIdSet TakeChangedProperties();

    void SetPseudoClass(const String& pseudo_class, bool activate);
    bool IsPseudoClassSet(const String& pseudo_class) const;
    // The pseudo-classes set on the element, in the order they were set.
    const StringList& GetActivePseudoClasses() const { return pseudo_classes_; }
    // Displayed and visible, and so is every ancestor; in a shown document when in one.
    bool IsVisible();

    // Focus and activation (the context tracks the focused element). An element takes focus
    // when it is visible and its "focus" is auto; the mark `focus_visible` (":focus-visible")
    // says the focus came from the keyboard. Blurring the focused element hands the focus to
    // its document, so keys still reach the document the user was in.
    Element* GetFocusLeafNode();
    bool Focus(bool focus_visible = false);
    void Blur();
    // Sends a click, as a release of the pressed mouse button over the element would.
    void Click();

    // Events.
    void AddEventListener(EventId id, EventListener* listener, bool in_capture_phase = false);
    void AddEventListener(const String& event, EventListener* listener, bool in_capture_phase = false);
    void RemoveEventListener(EventId id, EventListener* listener, bool in_capture_phase = false);
    void RemoveEventListener(const String& event, EventListener* listener, bool in_capture_phase = false);
    // Sends the event through capture, target and bubble phases; false when a listener stopped it.
    // An event that no listener stopped is then offered to the elements on its way, from the
    // target up, until one acts on it (its default action: a control that edits, toggles or
    // steps, a label that clicks its control, a scroll container that scrolls).
    bool DispatchEvent(EventId id, const Dictionary& parameters);
    bool DispatchEvent(const String& type, const Dictionary& parameters);

    // Geometry, in context pixels, as the last update laid the element out (all 0 before).
    float GetAbsoluteLeft();
    float GetAbsoluteTop();
    float GetClientLeft();
    float GetClientTop();
    float GetClientWidth();
    float GetClientHeight();
    float GetScrollTop() const { return scroll_top_; }
    void SetScrollTop(float scroll_top);
    void ScrollIntoView(bool align_with_top = true);

protected:
    // Hooks for derived classes.
    virtual void OnAttributeChange(const String& name);
    // A child was added to this element or to one of its children.
    virtual void OnChildAdd(Element* child);
    virtual void OnChildRemove(Element* child);
    // The element's own reaction to an event that reached it (as the target or on the way up)
    // and that no listener stopped; true when it acted, which ends the search. The base scrolls
    // for "mousescroll" when the element's content can move that way.
    virtual bool ProcessDefaultAction(Event& event);

private:
    friend class ElementDocument;
    friend class ElementStyle;
    friend class EventDispatcher;
    friend class Context;
    friend struct Detail::ElementAccess;

    struct ListenerEntry {
        EventId id;
        EventListener* listener;
        bool in_capture_phase;
        std::shared_ptr<bool> listener_alive; // cleared when the listener is destroyed
        bool Alive() const { return *listener_alive; }
    };

    void SetOwnerDocument(ElementDocument* document);
    Vector2f AbsolutePosition() const;
    void DirtyStyle();
    // Tells the element's context that its next update or render has something to take.
    void NotePendingUpdate();
    void UpdateStyle();
    void ParseStyleAttribute();
    void DetachAttributeListener(const String& attribute);
    void DropDeadListeners();
    bool IsPseudoClassActive(const String& pseudo_class) const;

    String tag_;
    String id_;
    StringList classes_;
    StringList pseudo_classes_;
    Dictionary attributes_;
    Element* parent_ = nullptr;
    ElementDocument* owner_document_ = nullptr;
    std::vector<ElementPtr> children_;

    PropertyDictionary local_properties_;
    PropertyDictionary inline_properties_; // from the style attribute
    std::unique_ptr<std::array<Property, static_cast<std::size_t>(PropertyId::NumDefinedIds)>> computed_;
    PropertyIdSet changed_properties_;
    bool style_dirty_ = true;

    std::vector<ListenerEntry> listeners_;
    std::vector<std::pair<String, EventListener*>> attribute_listeners_; // from "on<event>" attributes
    // Cleared when the element dies, so a dispatch in progress can tell.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    // What layout decided for this element, and the geometry drawn from it.
    std::unique_ptr<Detail::ElementBox> box_;
    float scroll_top_ = 0.0f;
};

} // namespace Rml
