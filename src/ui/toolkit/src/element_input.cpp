/*
 * Implements a form input that acts as a text or password field, checkbox, radio button, range
 * slider or button, depending on its type attribute. The value and checked attributes hold the
 * state; child elements only display the value and are refreshed when attributes change.
 * ProcessDefaultAction routes events to the text editing, toggling or slider code, which updates
 * the attributes and then dispatches Change. That dispatch comes last because a handler may
 * destroy the element. The caret is a byte offset into the UTF-8 value and has to stay on a
 * character boundary.
 */
#include "form_controls.h"

#include "layout_engine.h"
#include "string_utilities.h"
#include "text_shaping.h"
#include "toolkit_internal.h"
#include "ui_toolkit/core.h"
#include "ui_toolkit/element_document.h"
#include "ui_toolkit/input.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

namespace Rml {
namespace {

using Detail::ElementAccess;
using Detail::PresentAttribute;

constexpr int kInputDisplayNone = 0;
constexpr int kDragDrag = 1;

// In UTF-8 every byte of a character after its first has the form 10xxxxxx, so the top two bits
// tell whether an offset falls inside a character.
bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Steps back over one whole character: in "aé", stored as three bytes, offset 3 goes to 1 and then
// to 0.
std::size_t PreviousBoundary(const String& text, std::size_t at) {
    if (at == 0)
        return 0;
    --at;
    while (at > 0 && IsContinuationByte(text[at]))
        --at;
    return at;
}

// The forward counterpart: in "aé" offset 1 goes to 3. Offsets at or past the end give the size.
std::size_t NextBoundary(const String& text, std::size_t at) {
    if (at >= text.size())
        return text.size();
    ++at;
    while (at < text.size() && IsContinuationByte(text[at]))
        ++at;
    return at;
}

// A caret that a value set from outside left past the end or inside a character.
std::size_t ClampCaret(const String& text, std::size_t caret) {
    caret = std::min(caret, text.size());
    while (caret > 0 && caret < text.size() && IsContinuationByte(text[caret]))
        --caret;
    return caret;
}

std::size_t CountCharacters(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return !IsContinuationByte(c); }));
}

// What a one-line field takes of typed or pasted text: its characters without control
// characters (line breaks and tabs included). Text that is not UTF-8 is refused whole.
String SanitiseTypedText(std::string_view text) {
    String out;
    if (!Detail::IsValidUtf8(text))
        return out;
    // Drops the control ranges below 0x20 and from 0x7F to 0x9F; the no-break space at 0xA0 is
    // kept. An empty result tells the caller that there is nothing to insert.
    for (char32_t c : Detail::DecodeUtf8(text))
        if (c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0))
            Detail::AppendUtf8(out, c);
    return out;
}

// The numbers of a range control. Attributes that are missing or not numbers take the
// defaults; a maximum below the minimum is the minimum; a step that is not positive ("any"
// among others) lets the value move freely.
struct RangeSpec {
    double min = 0.0;
    double max = 100.0;
    double step = 1.0;

    // Steps are counted from the minimum, not from zero. Rounding may overshoot the maximum, and
    // then the last step that fits is taken: with 0 to 10 in steps of 4, the value 10 rounds to 12
    // and is brought back to 8.
    double Snap(double value) const {
        value = std::clamp(value, min, max);
        if (step <= 0.0)
            return value;
        double snapped = min + static_cast<double>(std::llround((value - min) / step)) * step;
        if (snapped > max)
            snapped = min + std::floor((max - min) / step) * step;
        return snapped;
    }
};

// A decimal number within the bounds style numbers keep; nothing else.
std::optional<double> ParseNumber(const Variant* attribute) {
    if (!attribute)
        return std::nullopt;
    String text(Detail::Trim(attribute->Get<String>()));
    double value = 0.0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must use up the whole trimmed text, so "12px" is refused. The finite check is
    // needed because from_chars also accepts "inf" and "nan".
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        std::abs(value) > Detail::kMaxStyleNumber)
        return std::nullopt;
    return value;
}

RangeSpec ReadRange(const Element& element) {
    RangeSpec spec;
    spec.min = ParseNumber(element.GetAttribute("min")).value_or(0.0);
    // The minimum is read first because it bounds the maximum: a minimum of 200 with no maximum
    // gives a range holding only 200, not one that ends at 100.
    spec.max = std::max(spec.min, ParseNumber(element.GetAttribute("max")).value_or(100.0));
    // A missing step keeps the default of 1, while one that is present but unusable becomes 0,
    // which Snap takes as free movement.
    if (const Variant* step = element.GetAttribute("step")) {
        std::optional<double> value = ParseNumber(step);
        spec.step = value && *value > 0.0 ? *value : 0.0;
    }
    return spec;
}

// Whole numbers without a fraction; others with enough digits to come back the same.
String FormatNumber(double value) {
    // The bound keeps the conversion to long long in range, and below it a double holds whole
    // numbers exactly.
    if (value == std::floor(value) && std::abs(value) < 1.0e15)
        return std::to_string(static_cast<long long>(value));
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.10g", value);
    return buffer;
}

double RangeValue(const Element& element, const RangeSpec& spec) {
    // Without a usable value the control sits at the middle of its range, moved to the nearest
    // step.
    std::optional<double> value = ParseNumber(element.GetAttribute("value"));
    return spec.Snap(value.value_or(spec.min + (spec.max - spec.min) / 2.0));
}

} // namespace

ElementFormControlInput::ElementFormControlInput(const String& tag) : Element(tag) {
    SetUpType();
}

String ElementFormControlInput::GetValue() const {
    return GetAttribute<String>("value", String());
}

bool ElementFormControlInput::Disabled() const {
    return PresentAttribute(*this, "disabled") != nullptr;
}

void ElementFormControlInput::SetUpType() {
    // A missing or unknown type makes a text field, so a newly constructed element starts as one
    // until its type attribute arrives.
    String type = Detail::ToLowerAscii(GetAttribute<String>("type", String()));
    // The earlier type is remembered so that the drag property is removed only when a range had
    // set it, and not from other controls.
    Type previous = type_;
    if (type == "password")
        type_ = Type::Password;
    else if (type == "checkbox")
        type_ = Type::Checkbox;
    else if (type == "radio")
        type_ = Type::Radio;
    else if (type == "range")
        type_ = Type::Range;
    else if (type == "button" || type == "submit")
        type_ = Type::Button;
    else
        type_ = Type::Text;
    // The old type's parts go before new ones are built. Of the two update calls below, at most
    // one does anything, as each returns at once for types that are not its own.
    RemoveParts();
    // A range follows the pressed pointer through the context's drags.
    if (type_ == Type::Range)
        SetProperty(PropertyId::Drag, Property(kDragDrag, Unit::KEYWORD));
    else if (previous == Type::Range)
        RemoveProperty(PropertyId::Drag);
    caret_ = GetValue().size();
    UpdateTextParts();
    UpdateRangeBar();
}

void ElementFormControlInput::RemoveParts() {
    // The loop runs over a copy of the pointers, so OnChildRemove may clear the members meanwhile.
    // The bar is not listed because it is a child of the track and leaves with it.
    for (Element* part :
         {static_cast<Element*>(text_before_), caret_element_, static_cast<Element*>(text_after_), track_})
        if (part)
            RemoveChild(part);
    text_before_ = text_after_ = nullptr;
    caret_element_ = track_ = bar_ = nullptr;
}

// Forgets a part that is removed, whoever removes it, so no pointer to it is left behind. The next
// update finds the null member and builds the parts anew.
void ElementFormControlInput::OnChildRemove(Element* child) {
    if (child == text_before_)
        text_before_ = nullptr;
    if (child == caret_element_)
        caret_element_ = nullptr;
    if (child == text_after_)
        text_after_ = nullptr;
    if (child == track_)
        track_ = bar_ = nullptr;
    Element::OnChildRemove(child);
}

void ElementFormControlInput::OnAttributeChange(const String& name) {
    Element::OnAttributeChange(name);
    if (name == "type") {
        SetUpType();
    } else if (name == "value") {
        // A value set from outside puts the caret at its end; the user's edits place it.
        if (!editing_)
            caret_ = GetValue().size();
        UpdateTextParts();
        UpdateRangeBar();
    } else if (name == "min" || name == "max" || name == "step") {
        // New limits move only the bar; the value attribute stays as written and is snapped again
        // each time it is read.
        UpdateRangeBar();
    }
}

// A text field shows its value (masked for passwords) around a caret, which is displayed while
// the field has focus.
void ElementFormControlInput::UpdateTextParts() {
    if (type_ != Type::Text && type_ != Type::Password)
        return;
    // If one part is missing all three are rebuilt, which keeps the order of text, caret, text.
    // The new caret element takes over the visibility last asked for.
    if (!text_before_ || !caret_element_ || !text_after_) {
        RemoveParts();
        text_before_ = static_cast<ElementText*>(AppendChild(std::make_unique<ElementText>()));
        caret_element_ = AppendChild(std::make_unique<Element>("caret"));
        text_after_ = static_cast<ElementText*>(AppendChild(std::make_unique<ElementText>()));
        ShowCaret(caret_shown_);
    }
    String value = GetValue();
    // The value may have been replaced since the caret was placed, and the two substr calls need
    // an offset that is within the text and splits no character.
    caret_ = ClampCaret(value, caret_);
    String before = value.substr(0, caret_), after = value.substr(caret_);
    if (type_ == Type::Password) {
        // One star per character rather than per byte: "aé" shows two, not three.
        before = String(CountCharacters(before), '*');
        after = String(CountCharacters(after), '*');
    }
    text_before_->SetText(before);
    text_after_->SetText(after);
}

void ElementFormControlInput::ShowCaret(bool shown) {
    // Recorded even when there is no caret element, so that one built later starts out right.
    caret_shown_ = shown;
    if (!caret_element_)
        return;
    if (shown) {
        // Dropping the element's own display value hands the choice back to the style. The field's
        // text colour is copied at this moment.
        caret_element_->RemoveProperty(PropertyId::Display);
        caret_element_->SetProperty(PropertyId::BackgroundColor,
                                    Property(GetProperty<Colourb>(PropertyId::Color), Unit::COLOUR));
    } else {
        caret_element_->SetProperty(PropertyId::Display, Property(kInputDisplayNone, Unit::KEYWORD));
    }
}

void ElementFormControlInput::UpdateRangeBar() {
    if (type_ != Type::Range)
        return;
    if (!track_ || !bar_) {
        RemoveParts();
        track_ = AppendChild(std::make_unique<Element>("slidertrack"));
        bar_ = track_->AppendChild(std::make_unique<Element>("sliderbar"));
    }
    RangeSpec spec = ReadRange(*this);
    double value = RangeValue(*this, spec);
    // A value of 50 in a range of 0 to 200 puts the bar at 25%. Equal limits give 0 instead of
    // dividing by zero.
    double ratio = spec.max > spec.min ? (value - spec.min) / (spec.max - spec.min) : 0.0;
    bar_->SetProperty(PropertyId::Left, Property(static_cast<float>(ratio * 100.0), Unit::PERCENT));
}

void ElementFormControlInput::CommitEdit(const String& value, std::size_t caret) {
    // While this is set, OnAttributeChange leaves the caret alone instead of moving it to the end.
    // The caret is stored before the attribute because the change may already redraw the parts
    // around it.
    editing_ = true;
    caret_ = caret;
    SetAttribute("value", value);
    editing_ = false;
    UpdateTextParts();
    // Handlers may do anything, this element's destruction included: nothing follows.
    DispatchEvent(EventId::Change, {{"value", Variant(value)}});
}

// Edits a local copy of the value and hands it to CommitEdit, so the text stays valid even if a
// Change handler destroys the element. Returns whether the event was used; text that is empty
// after cleaning is not.
bool ElementFormControlInput::EditText(Event& event) {
    String value = GetValue();
    caret_ = ClampCaret(value, caret_);
    auto insert = [&](std::string_view text) {
        String typed = SanitiseTypedText(text);
        if (typed.empty())
            return false;
        value.insert(caret_, typed);
        CommitEdit(value, caret_ + typed.size());
        return true;
    };
    if (event.GetId() == EventId::Textinput)
        return insert(event.GetParameter<String>("text", String()));

    // Moving the caret redraws the parts but leaves the value as it is, so no Change is sent.
    auto move_caret = [&](std::size_t caret) {
        caret_ = caret;
        UpdateTextParts();
        return true;
    };
    switch (event.GetParameter<int>("key_identifier", Input::KI_UNKNOWN)) {
    case Input::KI_LEFT:
        return move_caret(PreviousBoundary(value, caret_));
    case Input::KI_RIGHT:
        return move_caret(NextBoundary(value, caret_));
    case Input::KI_HOME:
        return move_caret(0);
    case Input::KI_END:
        return move_caret(value.size());
    case Input::KI_BACK:
        // At the start nothing is erased and no Change is sent, yet the key still counts as used.
        // In "aé" with the caret at 3, the two bytes from 1 are erased and the caret ends at 1.
        if (caret_ > 0) {
            std::size_t start = PreviousBoundary(value, caret_);
            CommitEdit(value.erase(start, caret_ - start), start);
        }
        return true;
    case Input::KI_DELETE:
        if (caret_ < value.size()) {
            std::size_t end = NextBoundary(value, caret_);
            CommitEdit(value.erase(caret_, end - caret_), caret_);
        }
        return true;
    case Input::KI_V:
        // Without Ctrl the key is left alone, as the typed letter comes in through Textinput. With
        // Ctrl it counts as used even if the clipboard had nothing to insert.
        if (event.GetParameter<int>("ctrl_key", 0) == 0)
            return false;
        {
            String clipboard;
            GetSystemInterface()->GetClipboardText(clipboard);
            insert(clipboard);
        }
        return true;
    default:
        return false;
    }
}

void ElementFormControlInput::Toggle() {
    bool checked = PresentAttribute(*this, "checked") != nullptr;
    if (type_ == Type::Checkbox) {
        if (checked)
            RemoveAttribute("checked");
        else
            SetAttribute("checked", String());
        // `checked` is the state before the click: a box just cleared reports an empty value, one
        // just set reports its value attribute or "on".
        DispatchEvent(EventId::Change,
                      {{"value", Variant(checked ? String() : GetAttribute<String>("value", String("on")))}});
        return;
    }
    // A radio button can only be switched on here: pressing one that is already checked does
    // nothing and sends no event.
    if (checked)
        return;
    SetAttribute("checked", String());
    // The other buttons of the group, those of the same name in the document, let go.
    String name = GetAttribute<String>("name", String());
    // A button without a name belongs to no group and clears no other. The walk over the document
    // uses its own stack instead of recursion. Buttons that let go send no Change; only the
    // pressed one does, after the walk, so handlers cannot alter the tree during it.
    if (ElementDocument* document = GetOwnerDocument(); document && !name.empty()) {
        std::vector<Element*> stack{document};
        while (!stack.empty()) {
            Element* element = stack.back();
            stack.pop_back();
            auto* radio = dynamic_cast<ElementFormControlInput*>(element);
            if (radio && radio != this && radio->type_ == Type::Radio &&
                radio->GetAttribute<String>("name", String()) == name)
                radio->RemoveAttribute("checked");
            for (int i = 0; i < element->GetNumChildren(); ++i)
                stack.push_back(element->GetChild(i));
        }
    }
    DispatchEvent(EventId::Change, {{"value", Variant(GetAttribute<String>("value", String("on")))}});
}

void ElementFormControlInput::SetRangeValue(double value) {
    RangeSpec spec = ReadRange(*this);
    String text = FormatNumber(spec.Snap(value));
    // Comparing the formatted texts means that dragging within one step sends no Change, and that
    // an attribute of "50.0" already counts as 50.
    if (text == FormatNumber(RangeValue(*this, spec)))
        return;
    SetAttribute("value", text);
    DispatchEvent(EventId::Change, {{"value", Variant(text)}});
}

void ElementFormControlInput::SetRangeFromPointer(float x) {
    // The track's box when it has one, else the control's own.
    Element* reference = track_ && ElementAccess::Box(*track_).size.x > 0.0f ? track_ : this;
    float width = ElementAccess::Box(*reference).size.x;
    // Written as a negation so that a NaN width is refused as well as zero or a negative one.
    if (!(width > 0.0f) || !std::isfinite(x))
        return;
    RangeSpec spec = ReadRange(*this);
    // A pointer at 150 over a track that starts at 100 and is 200 wide gives 0.25, which is 25 in
    // a range of 0 to 100. Positions beyond either end give that end.
    double ratio = std::clamp(static_cast<double>((x - reference->GetAbsoluteLeft()) / width), 0.0, 1.0);
    SetRangeValue(spec.min + ratio * (spec.max - spec.min));
}

void ElementFormControlInput::StepRange(int steps) {
    RangeSpec spec = ReadRange(*this);
    // A range that moves freely steps by a hundredth of its width, so 0 to 5 moves by 0.05. Equal
    // limits leave a step of 0 and nothing happens.
    double step = spec.step > 0.0 ? spec.step : (spec.max - spec.min) / 100.0;
    if (step > 0.0)
        SetRangeValue(RangeValue(*this, spec) + steps * step);
}

bool ElementFormControlInput::ProcessDefaultAction(Event& event) {
    const bool text_field = type_ == Type::Text || type_ == Type::Password;
    // Handled before the disabled test, so a field that was disabled while it had focus still
    // hides its caret and closes the keyboard on blur.
    if (text_field && event.GetTargetElement() == this) {
        if (event.GetId() == EventId::Focus) {
            ShowCaret(true);
            Element* caret = caret_element_ ? caret_element_ : this;
            GetSystemInterface()->ActivateKeyboard({caret->GetAbsoluteLeft(), caret->GetAbsoluteTop()},
                                                   ElementAccess::Box(*caret).size.y);
            return false;
        }
        if (event.GetId() == EventId::Blur) {
            ShowCaret(false);
            GetSystemInterface()->DeactivateKeyboard();
            return false;
        }
    }
    if (!Disabled()) {
        switch (type_) {
        case Type::Text:
        case Type::Password:
            if (event.GetId() == EventId::Keydown || event.GetId() == EventId::Textinput)
                return EditText(event);
            break;
        case Type::Checkbox:
        case Type::Radio:
            if (event.GetId() == EventId::Click) {
                Toggle();
                return true;
            }
            break;
        case Type::Range:
            // Only button 0 starts a change; an event without the parameter reads as -1 and is
            // ignored. Later Drag events arrive because SetUpType gave the range its drag
            // property.
            if ((event.GetId() == EventId::Mousedown && event.GetParameter<int>("button", -1) == 0) ||
                event.GetId() == EventId::Drag) {
                SetRangeFromPointer(event.GetParameter<float>("mouse_x", 0.0f));
                return true;
            }
            if (event.GetId() == EventId::Keydown) {
                int key = event.GetParameter<int>("key_identifier", Input::KI_UNKNOWN);
                if (key == Input::KI_LEFT || key == Input::KI_RIGHT) {
                    StepRange(key == Input::KI_RIGHT ? 1 : -1);
                    return true;
                }
            }
            break;
        case Type::Button:
            break;
        }
    }
    return Element::ProcessDefaultAction(event);
}

namespace Detail {
bool IsTextField(const Element* element) {
    // A null element gives a null cast and so false.
    auto* input = dynamic_cast<const ElementFormControlInput*>(element);
    return input && (input->GetType() == ElementFormControlInput::Type::Text ||
                     input->GetType() == ElementFormControlInput::Type::Password);
}
} // namespace Detail

} // namespace Rml
