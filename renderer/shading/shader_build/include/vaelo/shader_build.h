#pragma once

// The steps of the shader build step (cmake/Shaders.cmake) that work on the compiled SPIR-V
// module: patches for what glslang ignores, the lint for modules the SPIR-V optimizer reads,
// the checks every embedded module passes, reflection, and the embedded header's text.
// Failures come back as one message naming the shader's problem; an empty message is success.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "vaelo/shader_reflection.h"

namespace Vaelo {

bool readSpirvFile(const std::filesystem::path& path, std::vector<std::uint32_t>& words, std::string& error);
bool writeSpirvFile(const std::filesystem::path& path, std::span<const std::uint32_t> words, std::string& error);

// Whole instructions inside the module, after a SPIR-V header in host word order.
std::string checkSpirvStructure(std::span<const std::uint32_t> words);

// The entry point keeps its name (glslang only warns when it does not exist), and every
// specialization constant is a 32-bit unsigned integer, the only kind pipelines pass.
std::string checkShaderInterface(std::span<const std::uint32_t> words, const std::string& entryPoint);

// Only opcodes the SPIR-V optimizer supports, and neither OpPhi nor OpFunctionCall, which the
// specialization of raster shaders must not meet. The message names the first one found.
std::string lintShaderModule(std::span<const std::uint32_t> words);

// Dual-source blending in a pixel shader: the output at location 1 becomes location 0, index 1.
// HLSL's [[vk::index]] would say so, but glslang ignores it.
std::string patchDualSourceOutput(std::vector<std::uint32_t>& words);

// Every access into an array of textures is marked non-uniform (NonUniform on the element
// pointers, the loaded descriptors and the sampled images made of them, with the capabilities
// and the descriptor-indexing extension), so that the index may differ between the invocations
// of a quad. HLSL says so with NonUniformResourceIndex, which glslang does not know. Modules
// without such accesses stay as they are.
void patchNonUniformTextureArrays(std::vector<std::uint32_t>& words);

// Storage images and texel buffers that no instruction reads lose the format glslang derived
// from their HLSL type (it ignores [[vk::image_format]] and unorm), so a write matches an image
// of any format; reading needs the format, so read ones keep it.
void patchUnreadStorageImageFormats(std::vector<std::uint32_t>& words);

struct ReflectedBlock {
    std::uint32_t set = 0;
    std::uint32_t binding = 0;
    std::uint32_t stride = 0;
    std::vector<std::uint32_t> offsets;
};

struct ModuleReflection {
    // Ordered by set, then binding.
    std::vector<ShaderBindingReflection> bindings;
    // The push-constant block first, then by set and binding.
    std::vector<ReflectedBlock> blocks;
};

ModuleReflection reflectShaderModule(std::span<const std::uint32_t> words);

// The generated header: the module as <name>BlobSPIRV, the empty DXIL blob, and the reflection
// as <name>Bindings, <name>Blocks and <name>Reflection.
std::string shaderHeaderText(const std::string& name, const std::string& entryPoint, const std::string& source,
                             std::span<const std::uint32_t> words, const ModuleReflection& reflection);

} // namespace Vaelo
