# The render interface's shaders: "VSMain" and "PSMain" of one source.
vaelo_add_shader(plixoui core/shaders/rml_render_interface.hlsl STAGE vert ENTRY VSMain NAME RmlUiVS)
vaelo_add_shader(plixoui core/shaders/rml_render_interface.hlsl STAGE frag ENTRY PSMain NAME RmlUiPS)
