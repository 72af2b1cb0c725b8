# The RSP vertex passes: modify, process, world, smooth normals and the vertex depth test (one
# variant per kind of depth image).
vaelo_add_shader(vaelo_shading shaders/rsp_modify.hlsl STAGE comp ENTRY CSMain NAME RSPModifyCS)
vaelo_add_shader(vaelo_shading shaders/rsp_process.hlsl STAGE comp ENTRY CSMain NAME RSPProcessCS)
vaelo_add_shader(vaelo_shading shaders/rsp_world.hlsl STAGE comp ENTRY CSMain NAME RSPWorldCS)
vaelo_add_shader(vaelo_shading shaders/rsp_smooth_normal.hlsl STAGE comp ENTRY CSMain NAME RSPSmoothNormalCS)
vaelo_add_shader(vaelo_shading shaders/rsp_vertex_test_z.hlsl STAGE comp ENTRY CSMain NAME RSPVertexTestZCS
                 DEFINES MULTISAMPLING=0)
vaelo_add_shader(vaelo_shading shaders/rsp_vertex_test_z.hlsl STAGE comp ENTRY CSMain NAME RSPVertexTestZMSCS
                 DEFINES MULTISAMPLING=1)
