# The renderer's shader build step: HLSL sources become SPIR-V modules embedded in the program.
#
# vaelo_add_shader(<target> <source> STAGE <stage> ENTRY <entry> NAME <name>
#                  [INCLUDES <folder>...] [DEFINES <name>[=<value>]...] [LINT] [DUAL_SOURCE]
#                  [NON_UNIFORM_TEXTURES])
#   Compiles the function <entry> of the HLSL file <source> (relative to the current source
#   folder) as a shader of <stage>, in glslang's stage names: vert, geom, frag, comp, rgen,
#   rmiss, rchit, rahit, rint, rcall. INCLUDES adds folders to search for included files
#   (the source's own folder is searched first). DEFINES sets preprocessor macros, so one source
#   can give several variants (a sample count, a colour format) under different names. The result is the generated header
#   "shaders/<name>.h", which the sources of <target> include, with
#       inline constexpr std::uint32_t <name>BlobSPIRV[];      the module, in host word order
#       inline constexpr std::uint64_t <name>BlobSPIRVSize;    its size in bytes
#       inline constexpr const std::uint8_t* <name>BlobDXIL;   null: no DXIL compiler here
#       inline constexpr std::uint64_t <name>BlobDXILSize;     0
#       <name>Bindings, <name>Blocks, <name>Reflection         what the module declares
#                                                              (vaelo/shader_reflection.h)
#   so that a caller hands createShader the blob of the interface's shader format alike for
#   both. One source may give several shaders, one per entry point and name.
#   LINT marks a module the SPIR-V optimizer will read: it may hold only the opcodes that the
#   optimizer supports, and no OpPhi or OpFunctionCall. Such shaders declare specialisation
#   constants only as [[vk::constant_id(N)]] const uint (a bool one becomes
#   OpSpecConstantTrue/False), and since glslang turns any expression whose operands are all
#   constants into OpSpecConstantOp, even inside a function, they copy the constants into a
#   local struct and compute on the copy. DUAL_SOURCE marks a pixel shader whose second output
#   (location 1) is the second source of dual-source blending. NON_UNIFORM_TEXTURES marks every
#   access into an array of textures non-uniform, as NonUniformResourceIndex would (glslang lacks
#   it), for shaders whose texture index may differ within a quad. SPECIALIZABLE marks a module
#   the SPIR-V optimizer specializes: struct values built and taken apart again are simplified
#   away, so that its specialization constants reach their uses directly and fold.
#
# The steps: glslang compiles without optimising (-Od), inverting Y in vertex shaders so that
# clip space matches Direct3D's. What it writes for HLSL needs legalising, which spirv-opt does
# with the fixed list of passes below, never -O or --ssa-rewrite (both leave loop-carried OpPhi):
# early returns are merged first (entry points with them would not inline otherwise),
# functions are inlined into the entry points, locals become values, and dead code and debug
# names go. The build tool (renderer/shading/shader_build) then lints, and patches what glslang
# ignores: [[vk::index]] (the dual-source output) and [[vk::image_format]] or unorm (storage
# images that nothing reads lose their format, so a write matches an image of any format).
# Two written images of one shape but different formats become the same type that way, which
# SPIR-V allows only once, so spirv-opt then merges duplicate types (checking nothing before,
# since the module is invalid until it has).
# spirv-val checks the result for Vulkan 1.1, and the tool writes the header after refusing a
# module whose entry point lost its name (glslang only warns when the entry point does not
# exist) or with a specialisation constant other than a 32-bit unsigned integer, the only kind
# pipelines pass. A refusal names the source, the shader and the opcode or constant.
# Changes to the source or to any file it includes rebuild the header (glslang's depfile).

find_program(VAELO_GLSLANG glslangValidator REQUIRED)
find_program(VAELO_SPIRV_OPT spirv-opt REQUIRED)
find_program(VAELO_SPIRV_VAL spirv-val REQUIRED)

# The types the generated headers use.
set(VAELO_SHADER_REFLECTION_INCLUDE_DIR "${CMAKE_CURRENT_LIST_DIR}/../renderer/shading/shader_build/include")
set(VAELO_SPIRV_OPT_PASSES
    --merge-return
    --inline-entry-points-exhaustive
    --eliminate-dead-functions
    --scalar-replacement=0
    --eliminate-local-single-block
    --eliminate-local-single-store
    --eliminate-dead-code-aggressive
    --strip-debug)

function(vaelo_add_shader target source)
    cmake_parse_arguments(ARG "LINT;DUAL_SOURCE;NON_UNIFORM_TEXTURES;SPECIALIZABLE" "STAGE;ENTRY;NAME" "INCLUDES;DEFINES" ${ARGN})
    foreach(required STAGE ENTRY NAME)
        if(NOT ARG_${required})
            message(FATAL_ERROR "vaelo_add_shader(${target} ${source}): ${required} is missing")
        endif()
    endforeach()
    if(NOT ARG_NAME MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
        message(FATAL_ERROR "vaelo_add_shader(${target} ${source}): NAME ${ARG_NAME} is not a C++ identifier")
    endif()

    get_filename_component(source_path "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    set(include_dir "${CMAKE_CURRENT_BINARY_DIR}/generated_shaders")
    set(work_dir "${include_dir}/spirv")
    set(compiled "${work_dir}/${ARG_NAME}.glslang.spv")
    set(optimized "${work_dir}/${ARG_NAME}.optimized.spv")
    set(patched "${work_dir}/${ARG_NAME}.spv")
    set(header "${include_dir}/shaders/${ARG_NAME}.h")

    set(stage_flags)
    if(ARG_STAGE STREQUAL "vert")
        set(stage_flags --iy)
    endif()
    foreach(folder IN LISTS ARG_INCLUDES)
        get_filename_component(folder "${folder}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
        list(APPEND stage_flags "-I${folder}")
    endforeach()
    foreach(define IN LISTS ARG_DEFINES)
        list(APPEND stage_flags "-D${define}")
    endforeach()
    # Modules the SPIR-V optimizer specializes: values built into a struct and taken apart again
    # (glslang's by-value struct arguments) become the specialization constants themselves, so
    # that the optimizer's constant folding sees the words where they are used.
    set(extra_passes)
    if(ARG_SPECIALIZABLE)
        set(extra_passes --simplify-instructions --eliminate-dead-code-aggressive)
    endif()
    set(patch_flags)
    if(ARG_LINT)
        list(APPEND patch_flags --lint)
    endif()
    if(ARG_DUAL_SOURCE)
        list(APPEND patch_flags --dual-source)
    endif()
    if(ARG_NON_UNIFORM_TEXTURES)
        list(APPEND patch_flags --non-uniform-textures)
    endif()

    add_custom_command(
        OUTPUT "${compiled}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${work_dir}"
        COMMAND ${VAELO_GLSLANG} -V -D -Od --target-env vulkan1.1 -S ${ARG_STAGE} -e ${ARG_ENTRY} ${stage_flags}
                --depfile "${compiled}.d" -o "${compiled}" "${source_path}"
        DEPENDS "${source_path}"
        DEPFILE "${compiled}.d"
        WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
        COMMENT "Compiling shader ${ARG_NAME} (${ARG_ENTRY} of ${source})"
        VERBATIM)
    add_custom_command(
        OUTPUT "${header}" "${optimized}" "${patched}"
        COMMAND ${VAELO_SPIRV_OPT} ${VAELO_SPIRV_OPT_PASSES} ${extra_passes} "${compiled}" -o "${optimized}"
        COMMAND vaelo_shader_build_tool patch "${optimized}" "${patched}" --name ${ARG_NAME} --source ${source}
                ${patch_flags}
        COMMAND ${VAELO_SPIRV_OPT} --skip-validation --remove-duplicates "${patched}" -o "${patched}"
        COMMAND ${VAELO_SPIRV_VAL} --target-env vulkan1.1 "${patched}"
        COMMAND vaelo_shader_build_tool header "${patched}" "${header}" --name ${ARG_NAME} --entry ${ARG_ENTRY}
                --source ${source}
        DEPENDS "${compiled}" vaelo_shader_build_tool
        COMMENT "Optimising, checking and embedding shader ${ARG_NAME}"
        VERBATIM)

    target_sources(${target} PRIVATE "${header}")
    target_include_directories(${target} PRIVATE "${include_dir}" "${VAELO_SHADER_REFLECTION_INCLUDE_DIR}")
endfunction()
