# Luminance histogram, exposure, filters, composition, post process and debug visualisation.
# vaelo_add_shader(vaelo_shading shaders/<file>.hlsl STAGE ... ENTRY ... NAME ...) lines go here.
