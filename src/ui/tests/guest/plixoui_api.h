/* The mod UI API as the test mods' guest code calls it, declared once for all of them. */
#ifndef PLIXOUI_API_H
#define PLIXOUI_API_H

typedef unsigned int u32;
typedef u32 ContextId;
typedef u32 ResourceId;

/* An element's callback: the element, the event's words (its type first) and the registered
 * user data. */
typedef void (*Callback)(ResourceId element, const u32* event, u32 user_data);

ContextId plixoui_create_context(void);
void plixoui_open_context(ContextId context);
void plixoui_close_context(ContextId context);
ResourceId plixoui_context_root(ContextId context);
void plixoui_show_context(ContextId context);
ResourceId plixoui_create_label(ContextId context, ResourceId parent, const char* text, u32 style);
ResourceId plixoui_create_button(ContextId context, ResourceId parent, const char* text, u32 style);
ResourceId plixoui_create_slider(ContextId context, ResourceId parent, u32 kind, float min, float max, float step,
                                 float value);
ResourceId plixoui_create_labelradio(ContextId context, ResourceId parent, const char* const* options, u32 count);
void plixoui_register_callback(ResourceId element, Callback callback, u32 user_data);
void plixoui_set_width(ResourceId resource, float value, u32 unit);
void plixoui_set_height(ResourceId resource, float value, u32 unit);
void plixoui_set_background_color(ResourceId resource, const unsigned char* rgba);
void plixoui_set_text(ResourceId element, const char* text);
u32 plixoui_get_input_value_u32(ResourceId element);
float plixoui_get_input_value_float(ResourceId element);

#endif
