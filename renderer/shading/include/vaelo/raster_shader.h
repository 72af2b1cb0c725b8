#pragma once

// A specialized raster shader: the raster program with one draw call's five description words
// built in, so that every branch its RDP state does not take is folded away, and one pipeline
// whose fixed-function state follows from the same words. Built on the shader cache's compile
// threads: on Vulkan by specializing prebuilt SPIR-V modules, on Direct3D 12 by compiling a short
// generated HLSL text and linking it with the prebuilt DXIL raster libraries.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "vaelo/render_device.h"
#include "vaelo/shader_description.h"
#include "vaelo/spirv_shader.h"

namespace Vaelo {

class ShaderCompiler;

// The bytes specialized shaders are built from. The shader cache parses the module set handed
// to it (the embedded one unless a test gives another); every pointer must stay valid while the
// cache may parse or build from it.
struct RasterShaderModules {
    // Module slots in table order: 0 vertex without flat colour, 1 vertex writing the flat
    // colour, 2 pixel without flat colour single-sampled, 3 the same multisampled, 4 pixel
    // reading the flat colour single-sampled, 5 the same multisampled.
    static constexpr std::uint32_t SpirvModuleCount = 6;
    struct Spirv {
        const std::uint32_t* words = nullptr;
        std::size_t byteSize = 0;
    };
    std::array<Spirv, SpirvModuleCount> spirv = {};
    // The DXIL libraries compiled ahead of time from the ubershader's source: the vertex library
    // (exports RasterVS) and the pixel library for single- and multisampled targets (exports
    // RasterPS). Empty where no DXIL was built.
    struct Bytes {
        const void* data = nullptr;
        std::size_t size = 0;
    };
    Bytes vertexLibrary;
    Bytes pixelLibrary;
    Bytes pixelLibraryMS;

    // The modules built into the program, for texture arrays of the indexed length (8192) or of
    // the fixed 32 entries.
    static RasterShaderModules embedded(bool indexedTextureArrays);
};

// The six SPIR-V modules parsed, and the DXIL libraries, as the builds read them.
struct RasterSpecializationModules {
    std::array<SpirvShader, RasterShaderModules::SpirvModuleCount> shaders;
    // A module whose parse failed is never specialized.
    std::array<bool, RasterShaderModules::SpirvModuleCount> parsed = {};
    RasterShaderModules source;
};

struct SpecializedHLSL {
    std::string vertex;
    std::string pixel;
};

class RasterShader {
public:
    // The slots of the vertex and pixel modules a description is specialized from.
    static std::uint32_t vertexModuleSlot(const ShaderDescription& description);
    static std::uint32_t pixelModuleSlot(const ShaderDescription& description,
                                         const RenderMultisampling& multisampling);

    // A record without shaders or pipeline.
    explicit RasterShader(const ShaderDescription& description) : description(description) {}
    // Builds the two shaders and the pipeline on `pipelineLayout`. `pipeline` stays null when any
    // step fails: a module that did not parse, a specialization that failed, a compiler that
    // produced nothing, a shader or pipeline the device did not make. A compile or link error
    // throws std::runtime_error with the compiler's text.
    RasterShader(RenderDevice* device, const ShaderDescription& description, const RenderPipelineLayout* pipelineLayout,
                 RenderShaderFormat shaderFormat, const RenderMultisampling& multisampling,
                 ShaderCompiler* shaderCompiler, const RasterSpecializationModules& specializationModules);
    RasterShader(const RasterShader&) = delete;
    RasterShader& operator=(const RasterShader&) = delete;

    // The vertex and pixel texts that give the DXIL libraries the description's words.
    static SpecializedHLSL writeSpecializedHLSL(const ShaderDescription& description);
    // Parses the six SPIR-V modules of `source` in table order; a module that does not parse
    // leaves one line on standard error and its slot marked unparsed.
    static void parseSpecializationModules(RasterSpecializationModules& modules, const RasterShaderModules& source);

    ShaderDescription description;
    std::unique_ptr<RenderPipeline> pipeline;

private:
    bool createShadersSPIRV(RenderDevice* device, const RenderMultisampling& multisampling,
                            const RasterSpecializationModules& modules, std::unique_ptr<RenderShader>& vertexShader,
                            std::unique_ptr<RenderShader>& pixelShader) const;
    bool createShadersDXIL(RenderDevice* device, const RenderMultisampling& multisampling,
                           ShaderCompiler& shaderCompiler, const RasterSpecializationModules& modules,
                           std::unique_ptr<RenderShader>& vertexShader,
                           std::unique_ptr<RenderShader>& pixelShader) const;
};

} // namespace Vaelo
