// Makes the shader compiler on the DirectX Shader Compiler and compiles and links a small
// library, so that linking this program proves the compiler's COM layer links. Run on Windows
// with dxcompiler.dll beside it, it prints what happened; it exits 1 without the library.

#include <windows.h>

#include <cstdio>
#include <stdexcept>

#include "vaelo/shader_compiler.h"

int main() {
    if (LoadLibraryW(L"dxcompiler.dll") == nullptr) {
        std::printf("dxcompiler.dll not found\n");
        return 1;
    }
    Vaelo::ShaderCompiler compiler;
    if (compiler.compiler == nullptr || compiler.utils == nullptr) {
        return 1;
    }
    try {
        Vaelo::ShaderCompilerBlob* library = nullptr;
        compiler.compile("export float4 Shade(float4 c) { return c * 0.5; }", L"", L"lib_6_3",
                         Vaelo::RenderShaderFormat::DXIL, library);
        if (library == nullptr) {
            return 1;
        }
        std::printf("compiled %zu bytes\n", library->bufferSize());
        Vaelo::ShaderCompilerBlob* linked = nullptr;
        const std::wstring name = L"ShadeLibrary";
        compiler.link(L"Shade", L"lib_6_3", &library, &name, 1, linked);
        if (linked != nullptr) {
            std::printf("linked %zu bytes\n", linked->bufferSize());
            linked->release();
        }
        library->release();
    } catch (const std::runtime_error& error) {
        std::printf("%s\n", error.what());
        return 1;
    }
    return 0;
}
