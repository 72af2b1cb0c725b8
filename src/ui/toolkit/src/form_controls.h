#pragma once

// The form controls documents use: "input" (text, password, checkbox, radio, range, button) and
// "label". Their state lives in attributes ("value", "checked", "min", "max", "step"), so
// documents, sheets and code read and write it the same way; what a control does to user input
// is its default action.

#include "ui_toolkit/element_text.h"

namespace Rml {

class ElementFormControlInput : public Element {
public:
    enum class Type { Text, Password, Checkbox, Radio, Range, Button };

    explicit ElementFormControlInput(const String& tag);

    // From the attribute "type"; unknown types and none are text fields.
    Type GetType() const { return type_; }
    // The attribute "value" as text (empty when absent).
    String GetValue() const;
    // Text fields: the edit position, a byte offset into the value at a character boundary.
    std::size_t GetCaret() const { return caret_; }

protected:
    void OnAttributeChange(const String& name) override;
    void OnChildRemove(Element* child) override;
    bool ProcessDefaultAction(Event& event) override;

private:
    void SetUpType();
    void RemoveParts();
    void UpdateTextParts();
    void UpdateRangeBar();
    bool Disabled() const;

    // Text fields.
    bool EditText(Event& event);
    // Replaces the value by an edit of the user's and reports it with "change".
    void CommitEdit(const String& value, std::size_t caret);
    void ShowCaret(bool shown);

    // Check boxes and radio buttons.
    void Toggle();

    // Range: the value moved to `value` (clamped and snapped) by the user.
    void SetRangeValue(double value);
    void SetRangeFromPointer(float x);
    void StepRange(int steps);

    Type type_ = Type::Text;
    std::size_t caret_ = 0;
    bool editing_ = false;     // an edit of the user's is writing the value
    bool caret_shown_ = false; // the field has focus
    // Parts the control keeps as its children; null once something else removed them.
    ElementText* text_before_ = nullptr;
    Element* caret_element_ = nullptr;
    ElementText* text_after_ = nullptr;
    Element* track_ = nullptr;
    Element* bar_ = nullptr;
};

// "label": a click on it (outside its control) focuses and clicks its control, the element
// named by "for", else the first form control inside it.
class ElementLabel : public Element {
public:
    explicit ElementLabel(const String& tag) : Element(tag) {}
    // The control the label stands for; null when there is none.
    Element* GetControl();

protected:
    bool ProcessDefaultAction(Event& event) override;

private:
    bool forwarding_ = false;
};

namespace Detail {
// Whether the element is an input that edits text (a text or password field).
bool IsTextField(const Element* element);
// An element that is a form control, which a label can stand for.
bool IsLabelable(const Element& element);
} // namespace Detail

} // namespace Rml
