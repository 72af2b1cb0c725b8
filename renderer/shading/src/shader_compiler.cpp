/*
 * Turns HLSL source into DXIL or SPIR-V and links compiled libraries, through whatever compiler
 * library the platform supplies. The constructor obtains the compiler and utility objects once;
 * compile uses both, while link needs only the library and makes a linker for each call. Failures
 * come out in two ways: trouble in setting up a call is printed to stderr and leaves the output
 * blob as it was, whereas a failed compilation or link throws from checkResult with the compiler's
 * message. Callers therefore have to handle both an exception and a blob that was never filled.
 */
#include "vaelo/shader_compiler.h"

#include <cstdio>
#include <stdexcept>

namespace Vaelo {

namespace {

// The code goes through a 32-bit type first, so a negative one is not widened to 64 bits: -1
// prints as 0xFFFFFFFF.
void printFailure(const char* what, ShaderCompilerCode code) {
    std::fprintf(stderr, "%s failed with error code 0x%lX.\n", what,
                 static_cast<unsigned long>(static_cast<std::uint32_t>(code)));
}

bool contains(const std::wstring& text, const wchar_t* part) {
    return text.find(part) != std::wstring::npos;
}

} // namespace

ShaderCompiler::ShaderCompiler() : ShaderCompiler(platformShaderCompilerLibrary()) {}

// A null library is legal and leaves both objects null. The library pointer is only borrowed: the
// destructor releases the two objects but not the library.
ShaderCompiler::ShaderCompiler(ShaderCompilerLibrary* library) : library(library) {
    if (library == nullptr) {
        return;
    }
    ShaderCompilerCode code = library->createCompiler(compiler);
    if (shaderCompilerFailed(code)) {
        // The pointer is cleared so that neither compile nor the destructor uses what a failed
        // call left there.
        compiler = nullptr;
        printFailure("DxcCreateInstance(DxcCompiler)", code);
        return;
    }
    code = library->createUtils(utils);
    if (shaderCompilerFailed(code)) {
        utils = nullptr;
        printFailure("DxcCreateInstance(DxcUtils)", code);
    }
}

ShaderCompiler::~ShaderCompiler() {
    if (compiler != nullptr) {
        compiler->release();
    }
    if (utils != nullptr) {
        utils->release();
    }
}

void ShaderCompiler::compile(const std::string& source, const std::wstring& entryPoint,
                             const std::wstring& targetProfile, RenderShaderFormat format, ShaderCompilerBlob*& blob) {
    // Without its objects (creation failed, or no library on this platform) nothing compiles.
    if (compiler == nullptr || utils == nullptr) {
        return;
    }
    ShaderCompilerReference<ShaderCompilerBlob> sourceBlob;
    // A pinned blob refers to the caller's bytes instead of copying them, so source has to stay
    // alive and unchanged until compilation is done.
    const ShaderCompilerCode code =
        utils->createBlobFromPinned(source.data(), static_cast<std::uint32_t>(source.size()), 0, sourceBlob.out());
    if (shaderCompilerFailed(code)) {
        sourceBlob.take();
        printFailure("CreateBlobFromPinned", code);
        return;
    }

    std::vector<std::wstring> arguments = {L"-Qstrip_debug"};
    if (format == RenderShaderFormat::DXIL) {
        arguments.emplace_back(L"-Qstrip_reflect");
    } else if (format == RenderShaderFormat::SPIRV) {
        arguments.emplace_back(L"-spirv");
        // DirectX packing rules for buffers let the same constant structs serve both formats.
        arguments.emplace_back(L"-fvk-use-dx-layout");
        // Vulkan's clip space has Y pointing the other way from Direct3D's, so the vertex stage
        // flips it. A profile such as vs_6_0 matches here, lib_6_3 below.
        if (targetProfile.size() >= 2 && contains(targetProfile, L"vs")) {
            arguments.emplace_back(L"-fvk-invert-y");
        } else if (targetProfile.size() >= 3 && contains(targetProfile, L"lib")) {
            // The ray tracing extension needs SPIR-V 1.4, which has to be asked for explicitly on
            // a Vulkan 1.1 target.
            arguments.emplace_back(L"-fspv-target-env=vulkan1.1spirv1.4");
            arguments.emplace_back(L"-fspv-extension=SPV_KHR_ray_tracing");
        }
    } else {
        return;
    }

    ShaderCompilerReference<ShaderCompilerOperationResult> result;
    compiler->compile(sourceBlob.get(), L"", entryPoint, targetProfile, arguments, result.out());
    // This throws on a null or failed result, so the next line can use the result without a test.
    checkResult(result.get());
    result.get()->getResult(blob);
}

void ShaderCompiler::link(const std::wstring& entryPoint, const std::wstring& targetProfile,
                          ShaderCompilerBlob* const* libraries, const std::wstring* libraryNames, std::uint32_t count,
                          ShaderCompilerBlob*& blob) {
    if (library == nullptr) {
        return;
    }
    ShaderCompilerReference<ShaderCompilerLinker> linker;
    ShaderCompilerCode code = library->createLinker(linker.out());
    if (shaderCompilerFailed(code)) {
        linker.take();
        printFailure("DxcCreateInstance(DxcLinker)", code);
        return;
    }
    std::vector<std::wstring> names;
    names.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        // A library is registered under a name, and the link call then picks it by that same name;
        // one failed registration abandons the whole link.
        code = linker.get()->registerLibrary(libraryNames[i], libraries[i]);
        if (shaderCompilerFailed(code)) {
            printFailure("RegisterLibrary", code);
            return;
        }
        names.push_back(libraryNames[i]);
    }
    ShaderCompilerReference<ShaderCompilerOperationResult> result;
    linker.get()->link(entryPoint, targetProfile, names, result.out());
    checkResult(result.get());
    result.get()->getResult(blob);
}

// Returns only when the result reports success; otherwise it throws, with the compiler's text if
// there is any to be had.
void ShaderCompiler::checkResult(ShaderCompilerOperationResult* result) {
    // A library that returned no result object has nothing to report but its failure.
    if (result == nullptr) {
        throw std::runtime_error("Failed to get shader compiler error");
    }
    ShaderCompilerCode status = 0;
    result->getStatus(status);
    if (!shaderCompilerFailed(status)) {
        return;
    }
    ShaderCompilerReference<ShaderCompilerBlob> errors;
    if (shaderCompilerFailed(result->getErrorBuffer(errors.out())) || errors.get() == nullptr) {
        errors.take();
        throw std::runtime_error("Failed to get shader compiler error");
    }
    const auto* bytes = static_cast<const char*>(errors.get()->bufferPointer());
    // The buffer need not end in a zero byte; the message stops at the first one it holds.
    const std::string text(bytes, bytes == nullptr ? 0 : errors.get()->bufferSize());
    throw std::runtime_error("Shader compilation error: " + std::string(text.c_str()));
}

} // namespace Vaelo
