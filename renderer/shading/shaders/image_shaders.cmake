# Texture and screen shaders (fullscreen vertex shader, idle, TMEM decode, texture copies, video
# interface, box filter) and the framebuffer conversion shaders (changes, writers, reinterpretation,
# render-target copies).
# vaelo_add_shader(vaelo_shading shaders/<file>.hlsl STAGE ... ENTRY ... NAME ...) lines go here.
