/*
 * Keeps one node of the element tree, with its attributes, classes, properties, listeners, scroll
 * position and the children it owns. Changes that can affect style end in DirtyStyle, which marks
 * the subtree and tells the context that an update is due; the values are worked out later, when
 * GetProperty or TakeChangedProperties calls UpdateStyle. Markup comes in through SetAttribute,
 * which passes id and class to their setters and lets OnAttributeChange rebuild inline style and
 * attribute listeners. InsertBefore and RemoveChild keep parent, owner document, style and layout
 * marks in step. Positions and scroll limits come from the last layout.
 */
#include "ui_toolkit/element.h"

#include "layout_engine.h"
#include "string_utilities.h"
#include "toolkit_internal.h"
#include "ui_toolkit/context.h"
#include "ui_toolkit/element_document.h"
#include "ui_toolkit/event_listener.h"
#include "ui_toolkit/factory.h"
#include "ui_toolkit/style_sheet_specification.h"
#include "ui_toolkit/system_interface.h"

#include <algorithm>
#include <cmath>

namespace Rml {

Element::Element(const String& tag) : tag_(tag), box_(std::make_unique<Detail::ElementBox>()) {}

// The shared flag falls first, so code that kept a copy of it, as InsertBefore does across a
// callback, can tell that the element is gone.
Element::~Element() {
    *alive_ = false;
    // Children go first, so each still finds its parent while it dies.
    children_.clear();
    // Moved out before the callbacks, so an OnDetach that calls RemoveEventListener finds an empty
    // list instead of changing the one being walked. Listeners that died earlier are skipped.
    std::vector<ListenerEntry> listeners = std::move(listeners_);
    for (const ListenerEntry& entry : listeners)
        if (entry.Alive())
            entry.listener->OnDetach(this);
}

// The id is held twice, in `id_` for lookups and in the attributes for GetAttribute; both are
// written here so that they agree.
void Element::SetId(const String& id) {
    if (id_ == id)
        return;
    id_ = id;
    attributes_["id"] = id;
    DirtyStyle();
}

// Does nothing if the class is already in the wanted state. The list holds no duplicates, so
// erasing one entry removes the class.
void Element::SetClass(const String& class_name, bool activate) {
    auto found = std::find(classes_.begin(), classes_.end(), class_name);
    if (activate == (found != classes_.end()) || class_name.empty())
        return;
    if (activate)
        classes_.push_back(class_name);
    else
        classes_.erase(found);
    attributes_["class"] = GetClassNames();
    DirtyStyle();
}

bool Element::IsClassSet(const String& class_name) const {
    return std::find(classes_.begin(), classes_.end(), class_name) != classes_.end();
}

// Keeps the first of each repeated name: "a b a" becomes a, b. The comparison respects order, so
// going from "a b" to "b a" counts as a change.
void Element::SetClassNames(const String& class_names) {
    StringList names;
    for (const String& name : Detail::SplitTokens(class_names))
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    if (names == classes_)
        return;
    classes_ = std::move(names);
    attributes_["class"] = GetClassNames();
    DirtyStyle();
}

String Element::GetClassNames() const {
    String names;
    for (const String& name : classes_) {
        if (!names.empty())
            names += ' ';
        names += name;
    }
    return names;
}

// The id and class setters write the attribute themselves. For the rest, an equal value stops
// early, so setting the same "onclick" again makes no new listener.
void Element::SetAttribute(const String& name, const Variant& value) {
    if (name == "id") {
        SetId(value.Get<String>());
        return;
    }
    if (name == "class") {
        SetClassNames(value.Get<String>());
        return;
    }
    auto found = attributes_.find(name);
    if (found != attributes_.end() && found->second == value)
        return;
    // Stored before OnAttributeChange runs, because that reads the new value back through
    // GetAttribute.
    attributes_[name] = value;
    if (name == "src")
        Detail::MarkLayoutDirty(*this, true); // an image's size comes from its texture
    OnAttributeChange(name);
    DirtyStyle();
}

const Variant* Element::GetAttribute(const String& name) const {
    auto found = attributes_.find(name);
    return found == attributes_.end() ? nullptr : &found->second;
}

// Clearing the id or class through its setter may store an empty attribute, so the erase has to
// come after it. An attribute that was not there causes no callback.
void Element::RemoveAttribute(const String& name) {
    if (name == "id") {
        SetId(String());
    } else if (name == "class") {
        SetClassNames(String());
    }
    if (attributes_.erase(name) == 0)
        return;
    if (name == "src")
        Detail::MarkLayoutDirty(*this, true);
    OnAttributeChange(name);
    DirtyStyle();
}

// Runs for removal too, where GetAttribute gives null: the inline style is then left empty, or the
// old listener is detached and none takes its place.
void Element::OnAttributeChange(const String& name) {
    if (name == "style") {
        ParseStyleAttribute();
    } else if (name.size() > 2 && name.compare(0, 2, "on") == 0) {
        DetachAttributeListener(name);
        const Variant* value = GetAttribute(name);
        if (!value)
            return;
        // The event is the name without its first two letters, so "onclick" listens for "click".
        // The pair is remembered so that a later change can detach exactly this listener; the
        // factory may also give none.
        if (EventListener* listener = Factory::InstanceEventListener(value->Get<String>(), this)) {
            AddEventListener(name.substr(2), listener, false);
            attribute_listeners_.emplace_back(name, listener);
        }
    }
}

void Element::DetachAttributeListener(const String& attribute) {
    auto found = std::find_if(attribute_listeners_.begin(), attribute_listeners_.end(),
                              [&](const auto& entry) { return entry.first == attribute; });
    if (found == attribute_listeners_.end())
        return;
    EventListener* listener = found->second;
    // Forgotten before it is detached, since `found` might not survive whatever OnDetach does.
    attribute_listeners_.erase(found);
    RemoveEventListener(attribute.substr(2), listener, false);
}

// Starts from nothing each time, so a declaration left out of the new text loses its effect. An
// invalid one is logged and skipped while the others still count.
void Element::ParseStyleAttribute() {
    inline_properties_.clear();
    const Variant* style = GetAttribute("style");
    if (!style)
        return;
    for (const String& declaration : Detail::SplitList(style->Get<String>(), ';')) {
        if (declaration.empty())
            continue;
        // Splits at the first colon only, so any further colons stay in the value.
        std::size_t colon = declaration.find(':');
        if (colon == String::npos ||
            !StyleSheetSpecification::ParsePropertyDeclaration(inline_properties_, declaration.substr(0, colon),
                                                               declaration.substr(colon + 1))) {
            const ElementDocument* document = GetOwnerDocument();
            Log::Message(Log::LT_WARNING, "%s: <%s>: invalid declaration '%s' in the style attribute skipped",
                         document ? document->GetSourceURL().c_str() : "", tag_.c_str(), declaration.c_str());
        }
    }
}

Element* Element::AppendChild(ElementPtr child) {
    return InsertBefore(std::move(child), nullptr);
}

// Takes ownership of the child and returns a plain pointer to it, or null if it was refused.
Element* Element::InsertBefore(ElementPtr child, Element* adjacent_element) {
    if (!child)
        return nullptr;
    // An element that already has a parent is owned there (a caller released it from its
    // parent's pointer), and one that holds this element would make the tree a loop; destroying
    // either would pull elements out from under their owners, so both are refused and let go.
    bool holds_this = false;
    // Starts at this element itself, so appending an element to itself is caught as well.
    for (const Element* e = this; e && !holds_this; e = e->parent_)
        holds_this = e == child.get();
    if (child->parent_ || holds_this) {
        Log::Message(Log::LT_ERROR, "<%s> cannot be appended to <%s>: it has a parent or contains it",
                     child->tag_.c_str(), tag_.c_str());
        (void)child.release();
        return nullptr;
    }
    Element* added = child.get();
    added->parent_ = this;
    // An `adjacent_element` that is not a child here is not found, and the new child goes last,
    // just as with null.
    auto adjacent = std::find_if(children_.begin(), children_.end(),
                                 [&](const ElementPtr& c) { return c.get() == adjacent_element; });
    children_.insert(adjacent_element ? adjacent : children_.end(), std::move(child));
    // The owner document comes first, because DirtyStyle and the OnChildAdd handlers reach the
    // context through it.
    added->SetOwnerDocument(owner_document_);
    added->DirtyStyle();
    Detail::MarkLayoutDirty(*added, true);
    // The grandparent hears of it too: a container such as a tab set keeps its grandchildren
    // (tab headers and panels) in step as they arrive.
    Element* parent = parent_;
    // Parent and flag are copied beforehand because OnChildAdd may destroy this element, after
    // which its members can no longer be read.
    auto alive = alive_;
    OnChildAdd(added);
    if (parent && *alive)
        parent->OnChildAdd(added);
    return added;
}

// Hands ownership to the caller; ignoring the result destroys the child. An element that is not a
// child here gives null.
ElementPtr Element::RemoveChild(Element* child) {
    auto found =
        std::find_if(children_.begin(), children_.end(), [&](const ElementPtr& c) { return c.get() == child; });
    if (found == children_.end())
        return nullptr;
    // Both calls come while the child still has its parent and document, so the handler and the
    // context see it in its old place.
    OnChildRemove(child);
    if (Context* context = GetContext())
        context->OnElementDetach(child);
    ElementPtr removed = std::move(*found);
    children_.erase(found);
    // The mark goes on this element, since the removed child is no longer part of the layout.
    Detail::MarkLayoutDirty(*this, false);
    removed->parent_ = nullptr;
    removed->SetOwnerDocument(nullptr);
    // The styles it had under the old parent may not hold elsewhere, so they are worked out again
    // wherever it goes.
    removed->DirtyStyle();
    return removed;
}

void Element::OnChildAdd(Element*) {}
void Element::OnChildRemove(Element*) {}

// Changes the whole subtree, with its own stack instead of recursion, so a deep tree does not use
// up the call stack.
void Element::SetOwnerDocument(ElementDocument* document) {
    std::vector<Element*> stack{this};
    while (!stack.empty()) {
        Element* element = stack.back();
        stack.pop_back();
        element->owner_document_ = document;
        for (const ElementPtr& child : element->children_)
            stack.push_back(child.get());
    }
}

Element* Element::GetChild(int index) const {
    return index >= 0 && index < GetNumChildren() ? children_[static_cast<std::size_t>(index)].get() : nullptr;
}

// Searches the parent's list, so the cost grows with the number of siblings. The loop stops before
// the last one, which has no next and gives null.
Element* Element::GetNextSibling() const {
    if (!parent_)
        return nullptr;
    const auto& siblings = parent_->children_;
    for (std::size_t i = 0; i + 1 < siblings.size(); ++i)
        if (siblings[i].get() == this)
            return siblings[i + 1].get();
    return nullptr;
}

Element* Element::GetPreviousSibling() const {
    if (!parent_)
        return nullptr;
    const auto& siblings = parent_->children_;
    for (std::size_t i = 1; i < siblings.size(); ++i)
        if (siblings[i].get() == this)
            return siblings[i - 1].get();
    return nullptr;
}

ElementDocument* Element::GetOwnerDocument() const {
    return owner_document_;
}

Context* Element::GetContext() const {
    return owner_document_ ? owner_document_->GetContext() : nullptr;
}

void Element::NotePendingUpdate() {
    if (Context* context = GetContext())
        context->NotePendingUpdate();
}

// Searches this element and everything below it. Children are pushed last to first so that the
// first is popped first; with duplicate ids, the earliest in document order wins.
Element* Element::GetElementById(const String& id) {
    if (id.empty())
        return nullptr;
    std::vector<Element*> stack{this};
    while (!stack.empty()) {
        Element* element = stack.back();
        stack.pop_back();
        if (element->id_ == id)
            return element;
        for (auto child = element->children_.rbegin(); child != element->children_.rend(); ++child)
            stack.push_back(child->get());
    }
    return nullptr;
}

void Element::SetInnerRML(const String& rml) {
    Detail::BuildInnerMarkup(*this, rml);
}

// Refuses an id without a definition, and fills in the definition if the caller's property has
// none, as when it is built from just a number and a unit.
bool Element::SetProperty(PropertyId id, const Property& property) {
    if (!StyleSheetSpecification::GetProperty(id))
        return false;
    Property& stored = local_properties_[id];
    stored = property;
    if (!stored.definition)
        stored.definition = StyleSheetSpecification::GetProperty(id);
    DirtyStyle();
    return true;
}

// Parsed into a separate dictionary first, so an invalid value leaves the present properties
// alone. A shorthand can yield several entries, all of them taken over.
bool Element::SetProperty(const String& name, const String& value) {
    PropertyDictionary parsed;
    if (!StyleSheetSpecification::ParsePropertyDeclaration(parsed, name, value))
        return false;
    for (auto& [id, property] : parsed)
        local_properties_[id] = std::move(property);
    DirtyStyle();
    return true;
}

void Element::RemoveProperty(PropertyId id) {
    if (local_properties_.erase(id))
        DirtyStyle();
}

void Element::RemoveProperty(const String& name) {
    // A shorthand removes every property it sets.
    for (PropertyId id : Detail::PropertyIdsOfName(Detail::ToLowerAscii(Detail::Trim(name))))
        RemoveProperty(id);
}

// Properties set from code win over those of the style attribute. Neither the style sheets nor
// defaults are looked at; null means that the element sets nothing itself.
const Property* Element::GetLocalProperty(PropertyId id) const {
    if (auto found = local_properties_.find(id); found != local_properties_.end())
        return &found->second;
    if (auto found = inline_properties_.find(id); found != inline_properties_.end())
        return &found->second;
    return nullptr;
}

// Brings the style up to date first, so this can do real work on a dirty element. The id is the
// index into the computed values, hence the range check.
const Property* Element::GetProperty(PropertyId id) {
    auto index = static_cast<std::size_t>(id);
    if (id == PropertyId::Invalid || index >= static_cast<std::size_t>(PropertyId::NumDefinedIds))
        return nullptr;
    UpdateStyle();
    return &(*computed_)[index];
}

// Updates first so that pending changes are included, then clears the set: each change is handed
// out once, to whoever asks first.
PropertyIdSet Element::TakeChangedProperties() {
    UpdateStyle();
    PropertyIdSet changed = changed_properties_;
    changed_properties_.Clear();
    return changed;
}

void Element::SetPseudoClass(const String& pseudo_class, bool activate) {
    auto found = std::find(pseudo_classes_.begin(), pseudo_classes_.end(), pseudo_class);
    if (activate == (found != pseudo_classes_.end()))
        return;
    if (activate)
        pseudo_classes_.push_back(pseudo_class);
    else
        pseudo_classes_.erase(found);
    DirtyStyle();
}

bool Element::IsPseudoClassSet(const String& pseudo_class) const {
    return std::find(pseudo_classes_.begin(), pseudo_classes_.end(), pseudo_class) != pseudo_classes_.end();
}

// Visibility is read from this element alone, but display from every ancestor too, since an
// undisplayed one hides all it holds. The document's shown state counts only once it has a
// context.
bool Element::IsVisible() {
    if (GetProperty<int>(PropertyId::Visibility) != 0)
        return false;
    for (Element* element = this; element; element = element->parent_)
        if (element->GetProperty<int>(PropertyId::Display) == 0)
            return false;
    return !owner_document_ || !owner_document_->GetContext() || owner_document_->IsShown();
}

// Climbs from the focused element: if the path meets this one, the focus lies in its subtree and
// is returned; otherwise the element returns itself.
Element* Element::GetFocusLeafNode() {
    Context* context = GetContext();
    Element* focus = context ? context->GetFocusElement() : nullptr;
    for (Element* element = focus; element; element = element->parent_)
        if (element == this)
            return focus;
    return this;
}

// Refuses without a context, when the element is not visible, or when its focus property is
// keyword 0.
bool Element::Focus(bool focus_visible) {
    Context* context = GetContext();
    if (!context || !IsVisible() || GetProperty<int>(PropertyId::Focus) == 0)
        return false;
    return context->SetFocus(this, focus_visible);
}

// Only the focused element itself can give up the focus. It is offered to the document first and
// cleared only if that refuses.
void Element::Blur() {
    Context* context = GetContext();
    if (!context || context->GetFocusElement() != this)
        return;
    ElementDocument* document = GetOwnerDocument();
    if (document && document != this && document->Focus(false))
        return;
    // Checked again because the attempt above may have moved the focus elsewhere.
    if (context->GetFocusElement() == this)
        context->SetFocus(nullptr, false);
}

void Element::Click() {
    DispatchEvent(EventId::Click, {});
}

bool Element::ProcessDefaultAction(Event& event) {
    if (event.GetId() != EventId::Mousescroll)
        return false;
    // The wheel moves the nearest box that scrolls and still has room to move that way.
    constexpr int kOverflowAuto = 2, kOverflowScroll = 3;
    int overflow = GetProperty<int>(PropertyId::OverflowY);
    float delta = event.GetParameter<float>("wheel_delta", 0.0f);
    const Detail::ElementBox& box = *box_;
    if ((overflow != kOverflowAuto && overflow != kOverflowScroll) || !box.clips || !std::isfinite(delta) ||
        delta == 0.0f)
        return false;
    // With 500 of content in a client height of 200 the limit is 300. At 300 a downward turn
    // returns false, as does an upward one at 0, so the event counts as unhandled by this box.
    float limit = std::max(0.0f, box.scroll_size.y - box.ClientSize().y);
    if ((delta < 0.0f && scroll_top_ <= 0.0f) || (delta > 0.0f && scroll_top_ >= limit))
        return false;
    const Context* context = GetContext();
    float step = Detail::kWheelStepDp * (context ? context->GetDensityIndependentPixelRatio() : 1.0f);
    // The delta is clamped before it is multiplied, so a huge one cannot overflow; SetScrollTop
    // then holds the sum to the limit.
    SetScrollTop(scroll_top_ + std::clamp(delta, -Detail::kMaxLength, Detail::kMaxLength) * step);
    return true;
}

void Element::DropDeadListeners() {
    // A listener that died attached leaves its entry; a new listener may get its address.
    listeners_.erase(
        std::remove_if(listeners_.begin(), listeners_.end(), [](const ListenerEntry& entry) { return !entry.Alive(); }),
        listeners_.end());
}

// The same listener counts once for each event and phase, so a repeated call adds nothing and
// causes no second OnAttach. The entry shares the listener's flag, which tells later whether it
// still lives.
void Element::AddEventListener(EventId id, EventListener* listener, bool in_capture_phase) {
    if (!listener || id == EventId::Invalid)
        return;
    // Has to come before the search for duplicates: a dead entry with the same address would make
    // a new listener look attached already.
    DropDeadListeners();
    for (const ListenerEntry& entry : listeners_)
        if (entry.id == id && entry.listener == listener && entry.in_capture_phase == in_capture_phase)
            return;
    listeners_.push_back({id, listener, in_capture_phase, listener->alive_});
    listener->OnAttach(this);
}

void Element::AddEventListener(const String& event, EventListener* listener, bool in_capture_phase) {
    AddEventListener(GetEventId(event), listener, in_capture_phase);
}

// Event, listener and phase must all match, so a capture registration is not removed by a call for
// the other phase.
void Element::RemoveEventListener(EventId id, EventListener* listener, bool in_capture_phase) {
    DropDeadListeners();
    auto found = std::find_if(listeners_.begin(), listeners_.end(), [&](const ListenerEntry& entry) {
        return entry.id == id && entry.listener == listener && entry.in_capture_phase == in_capture_phase;
    });
    if (found == listeners_.end())
        return;
    // Erased first, so the list is already in its final state if OnDetach changes it or ends the
    // listener.
    listeners_.erase(found);
    listener->OnDetach(this);
}

void Element::RemoveEventListener(const String& event, EventListener* listener, bool in_capture_phase) {
    RemoveEventListener(GetEventId(event), listener, in_capture_phase);
}

bool Element::DispatchEvent(const String& type, const Dictionary& parameters) {
    return DispatchEvent(GetEventId(type), parameters);
}

// An element at (40, 100) in a parent at (10, 20) that is scrolled by 30 lies at (50, 90). Its own
// scroll position does not count, as that moves only its content.
Vector2f Element::AbsolutePosition() const {
    // Offsets are laid out before scrolling; every scrolling ancestor moves what it holds.
    Vector2f position = box_->offset;
    for (const Element* ancestor = parent_; ancestor; ancestor = ancestor->parent_)
        position = position + ancestor->box_->offset - Vector2f(0.0f, ancestor->scroll_top_);
    return position;
}

float Element::GetAbsoluteLeft() {
    return AbsolutePosition().x;
}
float Element::GetAbsoluteTop() {
    return AbsolutePosition().y;
}
float Element::GetClientLeft() {
    return box_->border[Detail::kLeft];
}
float Element::GetClientTop() {
    return box_->border[Detail::kTop];
}
// An undisplayed element reports 0 whatever size its box still holds.
float Element::GetClientWidth() {
    return box_->displayed ? std::max(0.0f, box_->ClientSize().x) : 0.0f;
}
float Element::GetClientHeight() {
    return box_->displayed ? std::max(0.0f, box_->ClientSize().y) : 0.0f;
}

// Before the first layout the content's height is unknown, so only kMaxLength bounds the value. A
// value that is not finite becomes 0, and an unchanged one causes no redraw.
void Element::SetScrollTop(float scroll_top) {
    float limit = box_->has_layout ? std::max(0.0f, box_->scroll_size.y - box_->ClientSize().y) : Detail::kMaxLength;
    float clamped = std::isfinite(scroll_top) ? std::clamp(scroll_top, 0.0f, limit) : 0.0f;
    if (clamped != scroll_top_) {
        box_->geometry_dirty = true; // the scroll bar's thumb moves
        NotePendingUpdate();
    }
    scroll_top_ = clamped;
}

void Element::ScrollIntoView(bool align_with_top) {
    // Each clipping ancestor scrolls so that the element's box comes into its client area.
    Vector2f position = box_->offset;
    float height = box_->size.y;
    for (Element* ancestor = parent_; ancestor; ancestor = ancestor->parent_) {
        const Detail::ElementBox& box = *ancestor->box_;
        if (box.clips && box.scroll_size.y > box.ClientSize().y) {
            // `position` is relative to the ancestor's outer edge, so the border comes off to
            // compare it with the client area.
            float top = position.y - box.border[Detail::kTop];
            float client = box.ClientSize().y;
            float target = ancestor->scroll_top_;
            // Without `align_with_top` the box scrolls only as far as it must. With client height
            // 200, scroll 0 and an element 50 high at 350, the bottom at 400 is out of view and
            // the target is 400 - 200 = 200.
            if (align_with_top || top < target)
                target = top;
            else if (top + height > target + client)
                target = top + height - client;
            ancestor->SetScrollTop(target);
        }
        // Uses the scroll position just set, as clamped, so the outer ancestors work with the
        // place where the element now appears.
        position = position + box.offset - Vector2f(0.0f, ancestor->scroll_top_);
    }
}

void Element::DirtyStyle() {
    // Comes before the early return: an element may have become dirty while it had no context, and
    // once inserted its context still has to hear of it.
    NotePendingUpdate();
    if (style_dirty_)
        return; // a dirty element's descendants are dirty already
    std::vector<Element*> stack{this};
    while (!stack.empty()) {
        Element* element = stack.back();
        stack.pop_back();
        // A subtree that is already dirty is passed over whole, which relies on the rule that
        // everything below a dirty element is dirty.
        if (element->style_dirty_ && element != this)
            continue;
        element->style_dirty_ = true;
        for (const ElementPtr& child : element->children_)
            stack.push_back(child.get());
    }
}

} // namespace Rml
