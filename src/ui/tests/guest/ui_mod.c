/* A mod's menu built through the UI API: a label, a button with a callback, a slider and a
 * radio in a context of its own, shown. The callback writes down what it receives, and what it
 * reads through the API while its context is open, for the test to check. restyle_menu changes
 * the shown menu's styles and texts as a mod does from its own thread. */

#include "plixoui_api.h"

struct Seen {
    u32 element;
    u32 type;
    u32 word4;
    u32 word8;
    u32 user_data;
    u32 radio_index; /* read through the API inside the callback */
    float slider_value;
};

ContextId menu_context;
ResourceId menu_label;
ResourceId menu_button;
ResourceId menu_slider;
ResourceId menu_radio;
float built_slider_value;
u32 built_radio_index;
struct Seen seen[8];
u32 seen_count;
u32 menu_shown;

static const char* const radio_options[] = {"Low", "Medium", "High"};
static const unsigned char button_colour[4] = {10, 20, 30, 255};

void on_button(ResourceId element, const u32* event, u32 user_data) {
    if (seen_count < 8) {
        struct Seen* entry = &seen[seen_count];
        entry->element = element;
        entry->type = event[0];
        entry->word4 = event[1];
        entry->word8 = event[2];
        entry->user_data = user_data;
        entry->radio_index = plixoui_get_input_value_u32(menu_radio);
        entry->slider_value = plixoui_get_input_value_float(menu_slider);
    }
    seen_count++;
}

void build_menu(void) {
    ContextId context = plixoui_create_context();
    ResourceId root;
    menu_context = context;
    plixoui_open_context(context);
    root = plixoui_context_root(context);
    menu_label = plixoui_create_label(context, root, "Mod options", 2);
    menu_button = plixoui_create_button(context, root, "Apply", 0);
    plixoui_set_width(menu_button, 300.0f, 0);
    plixoui_set_height(menu_button, 80.0f, 0);
    plixoui_set_background_color(menu_button, button_colour);
    plixoui_register_callback(menu_button, on_button, 0x1234u);
    menu_slider = plixoui_create_slider(context, root, 2, 10.0f, 90.0f, 5.0f, 35.0f);
    menu_radio = plixoui_create_labelradio(context, root, radio_options, 3);
    built_slider_value = plixoui_get_input_value_float(menu_slider);
    built_radio_index = plixoui_get_input_value_u32(menu_radio);
    plixoui_close_context(context);
    plixoui_show_context(context);
    /* A last store, so that the call above stays a call and is not turned into a jump. */
    menu_shown = 1;
}

u32 restyled;

/* "Step " and the number in decimal. */
static void step_text(char* text, u32 step) {
    char digits[10];
    int count = 0;
    int i;
    text[0] = 'S';
    text[1] = 't';
    text[2] = 'e';
    text[3] = 'p';
    text[4] = ' ';
    do {
        digits[count++] = (char)('0' + step % 10);
        step /= 10;
    } while (step != 0);
    for (i = 0; i < count; i++) {
        text[5 + i] = digits[count - 1 - i];
    }
    text[5 + count] = '\0';
}

void restyle_menu(u32 step) {
    unsigned char colour[4];
    char text[16];
    colour[0] = (unsigned char)step;
    colour[1] = (unsigned char)(255 - step);
    colour[2] = 40;
    colour[3] = 255;
    step_text(text, step);
    plixoui_open_context(menu_context);
    plixoui_set_width(menu_button, 200.0f + (float)(int)(step % 100), 0);
    plixoui_set_background_color(menu_button, colour);
    plixoui_set_text(menu_label, text);
    plixoui_set_text(menu_button, text);
    plixoui_close_context(menu_context);
    restyled = step;
}
