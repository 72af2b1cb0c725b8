# Texture and screen shaders (fullscreen vertex shader, idle, TMEM decode, texture copies, video
# interface, box filter) and the framebuffer conversion shaders (changes, writers, reinterpretation,
# render-target copies).
#
# The ShaderLibrary record each shader serves:
#   FullScreenVS                          vertex shader of every graphics record
#   IdleCS                                idle
#   TextureDecodeCS                       textureDecode
#   TextureCopyPS                         textureCopy
#   TextureCopyAverage2PS, 4PS, 8PS       textureCopyMS at 2, 4 and 8 samples
#   VideoInterfacePS                      videoInterfaceNearest and videoInterfaceLinear
#   VideoInterfacePixelScalingPS          videoInterfacePixelScaling
#   BoxFilterCS                           boxFilter
#   FbChangesClearCS                      fbChangesClear
#   FbChangesCompareCS                    fbChangesCompare
#   FbChangesCopyCS                       fbChangesCopy
#   FbChangesDrawColorPS                  fbChangesDrawColor
#   FbChangesDrawDepthPS                  fbChangesDrawDepth
#   FbWriteColorCS                        fbWriteColor
#   FbWriteDepthCS                        fbWriteDepth
#   FbWriteDepthMSCS                      fbWriteDepthMS
#   FbReinterpretCS                       fbReinterpret
#   RtCopyDepthToColorPS                  rtCopyDepthToColor
#   RtCopyDepthToColorMS2PS, 4PS, 8PS     rtCopyDepthToColorMS at 2, 4 and 8 samples
#   RtCopyColorToDepthPS                  rtCopyColorToDepth
#   RtCopyColorToDepthMS2PS, 4PS, 8PS     rtCopyColorToDepthMS at 2, 4 and 8 samples
# Entry points: VSMain, PSMain and CSMain by stage.

vaelo_add_shader(vaelo_shading shaders/fullscreen.hlsl STAGE vert ENTRY VSMain NAME FullScreenVS)
vaelo_add_shader(vaelo_shading shaders/idle.hlsl STAGE comp ENTRY CSMain NAME IdleCS)
vaelo_add_shader(vaelo_shading shaders/texture_decode.hlsl STAGE comp ENTRY CSMain NAME TextureDecodeCS)
vaelo_add_shader(vaelo_shading shaders/texture_copy.hlsl STAGE frag ENTRY PSMain NAME TextureCopyPS)
vaelo_add_shader(vaelo_shading shaders/video_interface.hlsl STAGE frag ENTRY PSMain NAME VideoInterfacePS)
vaelo_add_shader(vaelo_shading shaders/video_interface.hlsl STAGE frag ENTRY PSMain NAME VideoInterfacePixelScalingPS
                 DEFINES PIXEL_SCALING=1)
vaelo_add_shader(vaelo_shading shaders/box_filter.hlsl STAGE comp ENTRY CSMain NAME BoxFilterCS)

vaelo_add_shader(vaelo_shading shaders/fb_changes.hlsl STAGE comp ENTRY CSMain NAME FbChangesClearCS
                 DEFINES FB_CHANGES_CLEAR=1)
vaelo_add_shader(vaelo_shading shaders/fb_changes.hlsl STAGE comp ENTRY CSMain NAME FbChangesCompareCS
                 DEFINES FB_CHANGES_COMPARE=1)
vaelo_add_shader(vaelo_shading shaders/fb_changes.hlsl STAGE comp ENTRY CSMain NAME FbChangesCopyCS)
vaelo_add_shader(vaelo_shading shaders/fb_changes_draw.hlsl STAGE frag ENTRY PSMain NAME FbChangesDrawColorPS)
vaelo_add_shader(vaelo_shading shaders/fb_changes_draw.hlsl STAGE frag ENTRY PSMain NAME FbChangesDrawDepthPS
                 DEFINES FB_CHANGES_DEPTH=1)
vaelo_add_shader(vaelo_shading shaders/fb_write.hlsl STAGE comp ENTRY CSMain NAME FbWriteColorCS
                 DEFINES FB_WRITE_COLOR=1)
vaelo_add_shader(vaelo_shading shaders/fb_write.hlsl STAGE comp ENTRY CSMain NAME FbWriteDepthCS
                 DEFINES FB_WRITE_DEPTH=1)
vaelo_add_shader(vaelo_shading shaders/fb_write.hlsl STAGE comp ENTRY CSMain NAME FbWriteDepthMSCS
                 DEFINES FB_WRITE_DEPTH_MS=1)
vaelo_add_shader(vaelo_shading shaders/fb_reinterpret.hlsl STAGE comp ENTRY CSMain NAME FbReinterpretCS)
vaelo_add_shader(vaelo_shading shaders/rt_copy.hlsl STAGE frag ENTRY PSMain NAME RtCopyDepthToColorPS
                 DEFINES DEPTH_TO_COLOR=1)
vaelo_add_shader(vaelo_shading shaders/rt_copy.hlsl STAGE frag ENTRY PSMain NAME RtCopyColorToDepthPS)

# One source per multisampled family, built for each sample count a render target may have.
foreach(samples 2 4 8)
    vaelo_add_shader(vaelo_shading shaders/texture_copy.hlsl STAGE frag ENTRY PSMain NAME TextureCopyAverage${samples}PS
                     DEFINES SAMPLE_COUNT=${samples})
    vaelo_add_shader(vaelo_shading shaders/rt_copy.hlsl STAGE frag ENTRY PSMain NAME RtCopyDepthToColorMS${samples}PS
                     DEFINES DEPTH_TO_COLOR=1 SAMPLE_COUNT=${samples})
    vaelo_add_shader(vaelo_shading shaders/rt_copy.hlsl STAGE frag ENTRY PSMain NAME RtCopyColorToDepthMS${samples}PS
                     DEFINES SAMPLE_COUNT=${samples})
endforeach()

# The GPU tests of the built-in shaders share a fixture; multisampled inputs are written one
# sample at a time.
if(TARGET vaelo_shading_tests)
    target_sources(vaelo_shading_tests PRIVATE tests/builtin_shader_fixture.cpp)
    vaelo_add_shader(vaelo_shading_tests tests/shaders/sample_writer.hlsl STAGE frag ENTRY PSMain NAME TestSampleWriterPS)
endif()
