# The raster shaders' built-in programs: the raster program's ubershader entry points and
# specialization modules, and the three dither-noise pixel shaders.
#
#   RasterUberVS                       vertex shader of every ubershader and noise pipeline
#   RasterUberPS, RasterUberMSPS       ubershader pixel shader below 2 samples, from 2 samples
#   RasterUberIndexedPS, ...MSPS       the same for devices that index descriptors (8192 textures)
#   RasterSpecVS                       specialization module 1: vertex, no flat colour
#   RasterSpecFlatVS                   module 2: vertex, flat colour written
#   RasterSpecPS, RasterSpecMSPS       modules 3 and 4: pixel, no flat colour, below / from 2 samples
#   RasterSpecFlatPS, ...FlatMSPS      modules 5 and 6: pixel, flat colour read
#   RasterSpec*IndexedPS               modules 3 to 6 for devices that index descriptors
#   RasterDitherNoiseAddPS             postBlendDitherNoiseAddPipeline
#   RasterDitherNoiseSubPS             postBlendDitherNoiseSubPipeline
#   RasterDitherNoiseSubNegativePS     postBlendDitherNoiseSubNegativePipeline
# Pixel shaders are built for the two texture-array lengths a device may have: 32 without
# descriptor indexing, 8192 (the texture cache) with it. The raster program's shaders are read by
# the SPIR-V optimizer and blend through their second output, so they carry the lint and the
# dual-source patch.

vaelo_add_shader(vaelo_shading shaders/raster_uber.hlsl STAGE vert ENTRY VSMain NAME RasterUberVS LINT)
foreach(samples_suffix "" MS)
    if(samples_suffix STREQUAL "MS")
        set(multisampling 1)
    else()
        set(multisampling 0)
    endif()
    foreach(indexed_suffix "" Indexed)
        # The texture index follows the tile, which may change within a quad under LOD.
        if(indexed_suffix STREQUAL "Indexed")
            set(array_length 8192)
            set(non_uniform NON_UNIFORM_TEXTURES)
        else()
            set(array_length 32)
            set(non_uniform)
        endif()
        set(common DEFINES MULTISAMPLING=${multisampling} RASTER_TEXTURE_ARRAY_LENGTH=${array_length})
        vaelo_add_shader(vaelo_shading shaders/raster_uber.hlsl STAGE frag ENTRY PSMain
                         NAME RasterUber${indexed_suffix}${samples_suffix}PS ${common} LINT DUAL_SOURCE ${non_uniform})
        vaelo_add_shader(vaelo_shading shaders/raster_specialized.hlsl STAGE frag ENTRY PSMain
                         NAME RasterSpec${indexed_suffix}${samples_suffix}PS ${common} RASTER_PIXEL=1
                         LINT DUAL_SOURCE SPECIALIZABLE ${non_uniform})
        vaelo_add_shader(vaelo_shading shaders/raster_specialized.hlsl STAGE frag ENTRY PSMain
                         NAME RasterSpecFlat${indexed_suffix}${samples_suffix}PS ${common} RASTER_PIXEL=1
                         RASTER_FLAT_COLOR=1 LINT DUAL_SOURCE SPECIALIZABLE ${non_uniform})
    endforeach()
endforeach()
vaelo_add_shader(vaelo_shading shaders/raster_specialized.hlsl STAGE vert ENTRY VSMain NAME RasterSpecVS
                 DEFINES RASTER_PIXEL=0 LINT SPECIALIZABLE)
vaelo_add_shader(vaelo_shading shaders/raster_specialized.hlsl STAGE vert ENTRY VSMain NAME RasterSpecFlatVS
                 DEFINES RASTER_PIXEL=0 RASTER_FLAT_COLOR=1 LINT SPECIALIZABLE)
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
    target_sources(vaelo_shading_tests PRIVATE tests/raster_test_harness.cpp tests/raster_texture_model.cpp
                                                tests/raster_program_model.cpp)
    # Specialized modules are checked by the SPIR-V validator and drawn against SPIRV-Tools' own
    # specialization of the same module. The Windows build has no SPIRV-Tools library among its
    # dependencies: there the specialized-shader tests are left out (the Linux build runs them).
    if(WIN32)
        get_target_property(shading_test_sources vaelo_shading_tests SOURCES)
        list(FILTER shading_test_sources EXCLUDE REGEX "/raster_shader(_vulkan)?_test\\.cpp$")
        set_target_properties(vaelo_shading_tests PROPERTIES SOURCES "${shading_test_sources}")
    else()
        find_package(SPIRV-Tools-opt REQUIRED)
        target_link_libraries(vaelo_shading_tests PRIVATE SPIRV-Tools-opt SPIRV-Tools-static)
        # The optimizer tests' helpers (the validator); their fixtures are not used here.
        target_include_directories(vaelo_shading_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/spirv/tests)
        target_compile_definitions(vaelo_shading_tests PRIVATE VAELO_SPIRV_FIXTURE_DIR="")
        target_link_libraries(vaelo_shading_tests PRIVATE test_build_paths)
    endif()
    # Every combiner input in both cycles and every blender selector set against the model, the
    # depth modes that need pipelines of their own and 16-bit targets.
    add_test(NAME vaelo_raster_program_selector_sweeps
             COMMAND vaelo_shading_tests --gtest_filter=RasterProgramOnVulkan.*)
    set_tests_properties(vaelo_raster_program_selector_sweeps PROPERTIES LABELS slow
                                                                         ENVIRONMENT VAELO_SLOW_SWEEPS=1)
    # Specialized shaders: several hundred descriptions through the validator, and the whole
    # differential table with random descriptions on every target kind.
    add_test(NAME vaelo_raster_specialization_sweeps
             COMMAND vaelo_shading_tests
                     --gtest_filter=RasterShaderModules.EveryModule*:RasterShaderDifferential.TableAndRandomSweep)
    set_tests_properties(vaelo_raster_specialization_sweeps PROPERTIES LABELS slow ENVIRONMENT VAELO_SLOW_SWEEPS=1)
endif()

# Specialization runs against SPIRV-Tools' passes, the modules' parse, and a specialized build on
# the Vulkan device against one ubershader pipeline (build with CMAKE_BUILD_TYPE=Release to
# measure).
find_package(benchmark QUIET)
if(benchmark_FOUND AND TARGET vaelo_shading AND TARGET vaelo_rhi_vulkan_testing)
    find_package(SPIRV-Tools-opt REQUIRED)
    add_executable(vaelo_specialization_bench bench/specialization_bench.cpp)
    target_include_directories(vaelo_specialization_bench PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/generated_shaders"
                                                                  "${VAELO_SHADER_REFLECTION_INCLUDE_DIR}")
    target_link_libraries(vaelo_specialization_bench PRIVATE vaelo_shading vaelo_rhi_vulkan_testing SPIRV-Tools-opt
                                                             SPIRV-Tools-static benchmark::benchmark project_warnings)
endif()
