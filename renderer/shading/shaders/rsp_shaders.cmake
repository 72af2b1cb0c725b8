# The RSP vertex passes: modify, process, world, smooth normals and the vertex depth test.
# vaelo_add_shader(vaelo_shading shaders/<file>.hlsl STAGE ... ENTRY ... NAME ...) lines go here.
