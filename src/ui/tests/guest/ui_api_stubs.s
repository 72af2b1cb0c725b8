# The "plixoui_" imports of the synthetic mod: one stub per name, eight bytes apart. They are
# plain labels, not functions, so the translator leaves them alone; the test binds each address
# in the function lookup to the export registered under its name.
    .text
    .set noreorder
    .macro stub name
    .globl \name
\name:
    jr $ra
    nop
    .endm

    stub plixoui_create_context
    stub plixoui_open_context
    stub plixoui_close_context
    stub plixoui_context_root
    stub plixoui_show_context
    stub plixoui_create_label
    stub plixoui_create_button
    stub plixoui_create_slider
    stub plixoui_create_labelradio
    stub plixoui_register_callback
    stub plixoui_set_width
    stub plixoui_set_height
    stub plixoui_set_background_color
    stub plixoui_get_input_value_u32
    stub plixoui_get_input_value_float
    stub plixoui_set_text
