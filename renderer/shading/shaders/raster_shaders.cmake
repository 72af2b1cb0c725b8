# The raster shaders' built-in programs: the ubershader's vertex shader and its single-sampled
# and multisampled pixel shaders, and the three dither-noise pixel shaders.
#
#   RasterUberVS                       vertex shader of every ubershader and noise pipeline
#   RasterUberPS, RasterUberMSPS       ubershader pixel shader below 2 samples, from 2 samples
#   RasterDitherNoiseAddPS             postBlendDitherNoiseAddPipeline
#   RasterDitherNoiseSubPS             postBlendDitherNoiseSubPipeline
#   RasterDitherNoiseSubNegativePS     postBlendDitherNoiseSubNegativePipeline
# The ubershader's pixel shaders blend through their second output, and the specialized shaders
# are made from the same program, so they are built with the dual-source patch and the lint.

vaelo_add_shader(vaelo_shading shaders/raster_program.hlsl STAGE vert ENTRY VSMain NAME RasterUberVS LINT)
vaelo_add_shader(vaelo_shading shaders/raster_program.hlsl STAGE frag ENTRY PSMain NAME RasterUberPS
                 DEFINES MULTISAMPLING=0 LINT DUAL_SOURCE)
vaelo_add_shader(vaelo_shading shaders/raster_program.hlsl STAGE frag ENTRY PSMain NAME RasterUberMSPS
                 DEFINES MULTISAMPLING=1 LINT DUAL_SOURCE)
vaelo_add_shader(vaelo_shading shaders/raster_dither_noise.hlsl STAGE frag ENTRY PSMain NAME RasterDitherNoiseAddPS)
vaelo_add_shader(vaelo_shading shaders/raster_dither_noise.hlsl STAGE frag ENTRY PSMain NAME RasterDitherNoiseSubPS
                 DEFINES DITHER_NOISE_SUB=1)
vaelo_add_shader(vaelo_shading shaders/raster_dither_noise.hlsl STAGE frag ENTRY PSMain
                 NAME RasterDitherNoiseSubNegativePS DEFINES DITHER_NOISE_SUB_NEGATIVE=1)

# Descriptions are hashed with XXH3.
pkg_check_modules(VAELO_SHADING_XXHASH REQUIRED IMPORTED_TARGET libxxhash)
target_link_libraries(vaelo_shading PRIVATE PkgConfig::VAELO_SHADING_XXHASH)

# The GPU tests of the raster pipelines share a harness.
if(TARGET vaelo_shading_tests)
    target_sources(vaelo_shading_tests PRIVATE tests/raster_test_harness.cpp tests/raster_texture_model.cpp)
endif()
