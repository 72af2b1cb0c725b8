# Texture and screen shaders (fullscreen vertex shader, idle, TMEM decode, texture copies, video
# interface, box filter) and the framebuffer conversion shaders (changes, writers, reinterpretation,
# render-target copies).
#
# The ShaderLibrary record each shader serves:
#   FullScreenVS                     vertex shader of every graphics record
#   IdleCS                           idle
#   TextureCopyPS                    textureCopy
#   TextureCopyAverage2PS, 4PS, 8PS  textureCopyMS at 2, 4 and 8 samples

vaelo_add_shader(vaelo_shading shaders/fullscreen.hlsl STAGE vert ENTRY VSMain NAME FullScreenVS)
vaelo_add_shader(vaelo_shading shaders/idle.hlsl STAGE comp ENTRY CSMain NAME IdleCS)
vaelo_add_shader(vaelo_shading shaders/texture_copy.hlsl STAGE frag ENTRY PSMain NAME TextureCopyPS)
foreach(samples 2 4 8)
    vaelo_add_shader(vaelo_shading shaders/texture_copy.hlsl STAGE frag ENTRY PSMain NAME TextureCopyAverage${samples}PS
                     DEFINES SAMPLE_COUNT=${samples})
endforeach()

# The GPU tests of the built-in shaders share a fixture.
if(TARGET vaelo_shading_tests)
    target_sources(vaelo_shading_tests PRIVATE tests/builtin_shader_fixture.cpp)
endif()
