/*
 * Builds the rows of an options page, each a name label with a slider, text field or radio group
 * below it. The control's changes pass through the row, which adds its option_id and calls the
 * callback given by the page's owner. Focus changes take a similar way through
 * control_focus_changed, while hover is reported by the row itself. Navigation set on a row is
 * handed to the control inside it, since that is what takes the focus.
 */
#include "menus/config_option_element.h"

#include "mod_menu_support.h"

namespace plixoui {

namespace {

constexpr float kSliderMaxWidthDp = 380.0f;
constexpr float kTextInputMaxWidthDp = 400.0f;

} // namespace

// Asks for hover events, which process_event needs, and makes the label first, so a control added
// by a derived constructor lands below it in the column. The id, name and description are not
// known here and are set afterwards.
ConfigOptionElement::ConfigOptionElement(Element* parent) : Element(parent, event_bit(EventType::Hover), "div", false) {
    set_display(Display::Flex);
    set_flex_direction(FlexDirection::Column);
    set_gap(16.0f, Unit::Dp);
    set_height(100.0f, Unit::Dp);
    label = detail::make_child<Label>(this, LabelStyle::Normal);
}

void ConfigOptionElement::set_name(std::string_view option_name) {
    name = option_name;
    label->set_text(name);
}

// The base row is its own focus element: it then keeps the navigation itself.
void ConfigOptionElement::set_nav_auto(NavDirection direction) {
    // When the row is its own focus element, the qualified call goes to the base class directly.
    // Calling through target there would come straight back to this override.
    if (Element* target = get_focus_element(); target != this) {
        target->set_nav_auto(direction);
    } else {
        Element::set_nav_auto(direction);
    }
}

void ConfigOptionElement::set_nav_none(NavDirection direction) {
    if (Element* target = get_focus_element(); target != this) {
        target->set_nav_none(direction);
    } else {
        Element::set_nav_none(direction);
    }
}

// Only the starting side is redirected to the control. The target is used as given, so a caller
// that wants to reach another row must pass that row's focus element, as ConfigSubMenu::add_option
// does.
void ConfigOptionElement::set_nav(NavDirection direction, const Element& target) {
    if (Element* focus_element = get_focus_element(); focus_element != this) {
        focus_element->set_nav(direction, target);
    } else {
        Element::set_nav(direction, target);
    }
}

void ConfigOptionElement::set_nav_manual(NavDirection direction, const std::string& target) {
    if (Element* focus_element = get_focus_element(); focus_element != this) {
        focus_element->set_nav_manual(direction, target);
    } else {
        Element::set_nav_manual(direction, target);
    }
}

void ConfigOptionElement::process_event(const Event& event) {
    // The type is tested before the payload is read, because std::get throws if the variant holds
    // another kind of event.
    if (event.type == EventType::Hover && hover_callback) {
        hover_callback(this, std::get<EventHover>(event.payload).active);
    }
}

void ConfigOptionElement::control_focus_changed(bool active) {
    // The id is read now, so it is the one stored after the row was built.
    if (focus_callback) {
        focus_callback(option_id, active);
    }
}

ConfigOptionSlider::ConfigOptionSlider(Element* parent, double value, double min, double max, double step, bool percent,
                                       std::function<void(const std::string&, double)> callback, int precision)
    : ConfigOptionElement(parent), option_callback(std::move(callback)) {
    slider = detail::make_child<Slider>(this, percent ? SliderType::Percent : SliderType::Decimal);
    slider->set_max_width(kSliderMaxWidthDp, Unit::Dp);
    slider->set_read_out_digits(precision);
    slider->set_min_value(min);
    slider->set_max_value(max);
    slider->set_step_value(step);
    // The value is set once the range and step are in place and before the callback is added, so
    // the starting value isn't reported to the owner as a change.
    slider->set_value(value);
    slider->add_value_changed_callback([this](double new_value) { slider_value_changed(new_value); });
    slider->set_focus_callback([this](bool active) { control_focus_changed(active); });
}

// The id is read when the change happens, not when the row is built, because it is stored only
// after construction.
void ConfigOptionSlider::slider_value_changed(double value) {
    if (option_callback) {
        option_callback(option_id, value);
    }
}

ConfigOptionTextInput::ConfigOptionTextInput(Element* parent, std::string_view text,
                                             std::function<void(const std::string&, const std::string&)> callback)
    : ConfigOptionElement(parent), option_callback(std::move(callback)) {
    text_input = detail::make_child<TextInput>(this, true);
    text_input->set_max_width(kTextInputMaxWidthDp, Unit::Dp);
    text_input->set_text(text);
    // Added after the first set_text, so filling in the initial text doesn't reach
    // option_callback.
    text_input->add_text_changed_callback([this](const std::string& new_text) { text_changed(new_text); });
    text_input->set_focus_callback([this](bool active) { control_focus_changed(active); });
}

void ConfigOptionTextInput::text_changed(const std::string& text) {
    if (option_callback) {
        option_callback(option_id, text);
    }
}

ConfigOptionRadio::ConfigOptionRadio(Element* parent, std::uint32_t index, const std::vector<std::string>& names,
                                     std::function<void(const std::string&, std::uint32_t)> callback)
    : ConfigOptionElement(parent), option_callback(std::move(callback)) {
    radio = detail::make_child<Radio>(this);
    radio->set_focus_callback([this](bool active) { control_focus_changed(active); });
    radio->add_index_changed_callback([this](std::uint32_t new_index) { index_changed(new_index); });
    for (const std::string& option_name : names) {
        radio->add_option(option_name);
    }
    // An index has a meaning only once the options exist, so it is set last. With three names, 0
    // to 2 are accepted; 3 is skipped and the radio keeps the selection it has, as it does with an
    // empty list.
    if (index < names.size()) {
        radio->set_index(index);
    }
}

void ConfigOptionRadio::index_changed(std::uint32_t index) {
    if (option_callback) {
        option_callback(option_id, index);
    }
}

} // namespace plixoui
