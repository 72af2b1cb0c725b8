/*
 * Names the shader compiler libraries and loads them; outside Windows the list is empty, so there
 * is nothing to load.
 */
#include "vaelo/dynamic_libraries.h"

namespace Vaelo {
namespace {

#ifdef _WIN32
constexpr DynamicLibraryEntry kShaderCompilerLibraries[] = {{"dxil.dll", true}, {"dxcompiler.dll", true}};
#endif

} // namespace

std::span<const DynamicLibraryEntry> shaderCompilerLibraries() {
#ifdef _WIN32
    return kShaderCompilerLibraries;
#else
    return {};
#endif
}

bool loadDynamicLibraries() {
    return loadDynamicLibraries(shaderCompilerLibraries());
}

} // namespace Vaelo
