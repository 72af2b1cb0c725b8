#include "vaelo/shader_compiler.h"

namespace Vaelo {

// The DirectX Shader Compiler exists only on Windows (renderer/shading/win32); elsewhere the
// renderer draws with Vulkan, whose specialized shaders need no compiler.
ShaderCompilerLibrary* platformShaderCompilerLibrary() {
    return nullptr;
}

} // namespace Vaelo
