#pragma once

// A set of documents drawn together at one size, with its own focus, hover and input state.

#include "ui_toolkit/data_model.h"
#include "ui_toolkit/element_document.h"
#include "ui_toolkit/input.h"

#include <map>
#include <memory>

namespace Rml {

class Context {
public:
    Context(const String& name, Vector2i dimensions);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    const String& GetName() const { return name_; }
    void SetDimensions(Vector2i dimensions);
    Vector2i GetDimensions() const { return dimensions_; }
    // Pixels per dp; 1 at creation. Ratios that are not finite and positive are ignored.
    void SetDensityIndependentPixelRatio(float ratio);
    float GetDensityIndependentPixelRatio() const { return dp_ratio_; }

    // Unloads closed documents, restyles what changed and lays out what that moved.
    bool Update();
    // Draws the shown documents through the render interface, back to front.
    bool Render();
    // Whether the next Update and Render may draw anything other than the last Render drew: a
    // change of style, layout, text, scrolling or shown documents made since the last Update took
    // the changes (also one that Update itself left behind, such as a hover moved under a pointer
    // that stood still), a bound value changed, new dimensions, dp ratio or fonts. False while the
    // documents are at rest: drawing them again would draw the same.
    bool HasPendingUpdate() const;

    // Loads a document file; null (and a logged reason) when it cannot be read or parsed.
    ElementDocument* LoadDocument(const String& path);
    ElementDocument* LoadDocumentFromMemory(const String& rml, const String& source_url = "[from memory]");
    ElementDocument* CreateDocument(const String& tag = "body");
    // Hides the document and destroys it at the next update (an event handler may still be using it).
    void UnloadDocument(ElementDocument* document);
    int GetNumDocuments() const { return static_cast<int>(documents_.size()); }
    ElementDocument* GetDocument(int index) const;

    Element* GetFocusElement() const { return focus_; }
    Element* GetHoverElement() const { return hover_; }

    // Input. Mouse positions are in context pixels, buttons 0 left, 1 right, 2 middle; the
    // modifier state is a mask of Input::KeyModifier.
    //
    // Keys go to the focused element (the front shown document when nothing has focus) as
    // "keydown" and "keyup"; a key down that no listener stopped and no control used then acts:
    // Tab and Shift+Tab move the focus in tab order, the arrows follow the focused element's
    // nav properties, Return and keypad Enter click the focused element. They return true when
    // a listener stopped the key or something acted on it.
    bool ProcessKeyDown(Input::KeyIdentifier key, int key_modifier_state);
    bool ProcessKeyUp(Input::KeyIdentifier key, int key_modifier_state);
    // Text typed (UTF-8) for the focused element, as "textinput"; true when a listener stopped
    // it or a text field took it.
    bool ProcessTextInput(const String& text);
    // The mouse moved, pressed, released or turned its wheel over the context: hover,
    // "mousemove", presses, clicks, drags and "mousescroll" (which then scrolls the nearest box
    // that can). True when the pointer is over an element of a shown document.
    bool ProcessMouseMove(int x, int y, int key_modifier_state);
    bool ProcessMouseButtonDown(int button_index, int key_modifier_state);
    bool ProcessMouseButtonUp(int button_index, int key_modifier_state);
    // Positive deltas scroll down, one unit per notch.
    bool ProcessMouseWheel(float wheel_delta, int key_modifier_state);
    // The pointer left the window: nothing is hovered any more. A press in progress stays.
    bool ProcessMouseLeave();

    // A data model of that name; the constructor tests false when the name is taken.
    DataModelConstructor CreateDataModel(const String& name, DataTypeRegister* data_type_register = nullptr);
    // The data model made under that name, or null.
    DataModel* GetDataModel(const String& name) const;

private:
    friend class Element;
    friend class ElementDocument;
    friend class ContextInput;

    ElementDocument* AddDocument(std::unique_ptr<ElementDocument> document);
    // Focus bookkeeping: the pseudo-classes and the blur/focus events.
    bool SetFocus(Element* element, bool focus_visible);
    // An element is leaving its document: forget it wherever the context points at it.
    void OnElementDetach(Element* element);
    void PullDocumentToFront(ElementDocument* document);
    // Hover again under a pointer that stood still while what lies under it changed.
    void RefreshHover();
    // Something of one of the documents changed that the next Update or Render must take.
    void NotePendingUpdate() { update_pending_ = true; }

    String name_;
    Vector2i dimensions_;
    float dp_ratio_ = 1.0f;
    bool layout_everything_ = true; // sizes, the dp ratio or the fonts changed
    bool update_pending_ = false;   // see HasPendingUpdate
    int font_generation_ = -1;
    std::vector<std::unique_ptr<ElementDocument>> documents_; // back to front
    std::vector<std::unique_ptr<ElementDocument>> unloaded_;
    Element* focus_ = nullptr;
    Element* hover_ = nullptr;
    std::map<String, std::unique_ptr<DataModel>, std::less<>> data_models_;

    // Pointer state.
    int modifiers_ = 0; // the key modifier state last given with input
    Vector2i mouse_position_;
    bool mouse_inside_ = false;          // a move came since the pointer last left
    std::vector<Element*> hover_chain_;  // the hovered element and its ancestors, outermost first
    std::vector<Element*> active_chain_; // what the left button went down on, with ":active"
    Element* pressed_ = nullptr;         // the element the left button went down on
    Element* drag_element_ = nullptr;    // what a move of the pressed button drags, if anything
    Vector2i press_position_;
    bool dragging_ = false;
    bool cursor_known_ = false;
    String cursor_; // the cursor last asked of the system interface
};

} // namespace Rml
