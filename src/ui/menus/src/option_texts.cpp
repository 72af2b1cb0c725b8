/*
 * Converts between an option's number and its text through a table of pairs, falling back to the
 * first row both ways, and marks the graphics model's summary variables after an edit.
 */
#include "menus/option_texts.h"

#include "menus/config_menu_state.h"
#include "model_support.h"

namespace plixo::menus {

// The row is found by position, so a table must not be empty, and option_value undoes this only
// where each row's value equals its index.
std::string_view option_text(std::span<const OptionText> table, std::uint32_t value) {
    return value < table.size() ? table[value].text : table[0].text;
}

std::uint32_t option_value(std::span<const OptionText> table, std::string_view text) {
    for (const OptionText& pair : table)
        if (pair.text == text)
            return pair.value;
    return table[0].value;
}

void mark_option_changed() {
    mark(graphics_model_handle, {"options_changed", "ds_info"});
}

} // namespace plixo::menus
