/* A code mod for the mini-game with a menu of its own: it replaces the game's patched_constant,
 * which the game calls once on its main thread, to build a label and a button in a UI context
 * and show it. The button's callback counts the clicks and shows the count in the label. What it
 * counted is also written to a probe in guest memory for the test to watch. */

#include "plixoui_api.h"

/* Clicks counted, then the count once its text is queued for the label. */
#define PROBE ((volatile u32*)0x80600000)
#define CLICK_EVENT 1

static ContextId menu_context;
static ResourceId menu_label;

/* "Clicks: " and the count in decimal. */
static void count_text(char* text, u32 count) {
    static const char prefix[] = "Clicks: ";
    char digits[10];
    int length = 0;
    int i;
    for (i = 0; prefix[i] != '\0'; i++) {
        text[i] = prefix[i];
    }
    do {
        digits[length++] = (char)('0' + count % 10);
        count /= 10;
    } while (count != 0);
    while (length > 0) {
        text[i++] = digits[--length];
    }
    text[i] = '\0';
}

void on_button(ResourceId element, const u32* event, u32 user_data) {
    char text[24];
    (void)element;
    (void)user_data;
    if (event[0] != CLICK_EVENT) {
        return;
    }
    PROBE[0] = PROBE[0] + 1;
    count_text(text, PROBE[0]);
    plixoui_set_text(menu_label, text);
    PROBE[1] = PROBE[0];
}

/* The game calls the replaced function more than once (the game and an overlay): the menu is
 * built at the first call only. */
static u32 menu_built;

u32 build_menu_constant(void) {
    ResourceId root;
    ResourceId button;
    if (menu_built) {
        return 0x600DF00Du;
    }
    menu_built = 1;
    PROBE[0] = 0;
    PROBE[1] = 0;
    menu_context = plixoui_create_context();
    plixoui_open_context(menu_context);
    root = plixoui_context_root(menu_context);
    menu_label = plixoui_create_label(menu_context, root, "Clicks: 0", 2);
    button = plixoui_create_button(menu_context, root, "Count", 0);
    plixoui_set_width(button, 300.0f, 0);
    plixoui_set_height(button, 80.0f, 0);
    plixoui_register_callback(button, on_button, 0);
    plixoui_close_context(menu_context);
    plixoui_show_context(menu_context);
    PROBE[2] = menu_context;
    return 0x600DF00Du;
}
