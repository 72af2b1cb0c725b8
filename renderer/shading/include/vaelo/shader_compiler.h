#pragma once

// The renderer's wrapper over the DirectX Shader Compiler. Specialized raster shaders on
// Direct3D 12 compile a short generated HLSL text into a DXIL library and link it with the
// prebuilt raster libraries; the wrapper also knows the arguments that compile HLSL to SPIR-V.
// One instance serves every compile thread at once.
//
// The compiler library is reached through the small interface below (the objects and calls
// the wrapper uses, nothing more): on Windows it is dxcompiler.dll, elsewhere it does not
// exist, and tests hand in a fake. Every object the library returns carries one reference for
// the caller, dropped with `release`.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vaelo/render_types.h"

namespace Vaelo {

// The library's result codes (HRESULTs): negative values are failures.
using ShaderCompilerCode = std::int32_t;

inline bool shaderCompilerFailed(ShaderCompilerCode code) {
    return code < 0;
}

class ShaderCompilerObject {
public:
    virtual void release() = 0;

protected:
    ~ShaderCompilerObject() = default;
};

class ShaderCompilerBlob : public ShaderCompilerObject {
public:
    virtual const void* bufferPointer() = 0;
    virtual std::size_t bufferSize() = 0;

protected:
    ~ShaderCompilerBlob() = default;
};

class ShaderCompilerOperationResult : public ShaderCompilerObject {
public:
    virtual ShaderCompilerCode getStatus(ShaderCompilerCode& status) = 0;
    virtual ShaderCompilerCode getResult(ShaderCompilerBlob*& blob) = 0;
    virtual ShaderCompilerCode getErrorBuffer(ShaderCompilerBlob*& blob) = 0;

protected:
    ~ShaderCompilerOperationResult() = default;
};

class ShaderCompilerCompiler : public ShaderCompilerObject {
public:
    // No defines and no include handler: the texts compiled here include nothing.
    virtual ShaderCompilerCode compile(ShaderCompilerBlob* source, const std::wstring& sourceName,
                                       const std::wstring& entryPoint, const std::wstring& targetProfile,
                                       const std::vector<std::wstring>& arguments,
                                       ShaderCompilerOperationResult*& result) = 0;

protected:
    ~ShaderCompilerCompiler() = default;
};

class ShaderCompilerUtils : public ShaderCompilerObject {
public:
    // A blob over `size` bytes at `data` without a copy; the bytes must outlive it.
    virtual ShaderCompilerCode createBlobFromPinned(const void* data, std::uint32_t size, std::uint32_t codePage,
                                                    ShaderCompilerBlob*& blob) = 0;

protected:
    ~ShaderCompilerUtils() = default;
};

class ShaderCompilerLinker : public ShaderCompilerObject {
public:
    virtual ShaderCompilerCode registerLibrary(const std::wstring& name, ShaderCompilerBlob* library) = 0;
    // No arguments.
    virtual ShaderCompilerCode link(const std::wstring& entryPoint, const std::wstring& targetProfile,
                                    const std::vector<std::wstring>& libraryNames,
                                    ShaderCompilerOperationResult*& result) = 0;

protected:
    ~ShaderCompilerLinker() = default;
};

// Holds the caller's reference to one object of the compiler library and drops it on every way
// out, so that a compile error thrown on the way releases what the operation obtained.
template <typename T> class ShaderCompilerReference {
public:
    ShaderCompilerReference() = default;
    ~ShaderCompilerReference() { reset(); }
    ShaderCompilerReference(const ShaderCompilerReference&) = delete;
    ShaderCompilerReference& operator=(const ShaderCompilerReference&) = delete;

    // Drops the reference held and hands out the slot for a call to fill.
    T*& out() {
        reset();
        return object_;
    }
    T* get() const { return object_; }
    // Forgets the object without releasing it (a failed call may leave garbage in the slot).
    T* take() { return std::exchange(object_, nullptr); }
    void reset() {
        if (object_ != nullptr) {
            std::exchange(object_, nullptr)->release();
        }
    }

private:
    T* object_ = nullptr;
};

// The library's instance creation (DxcCreateInstance) for its three classes.
class ShaderCompilerLibrary {
public:
    virtual ~ShaderCompilerLibrary() = default;
    virtual ShaderCompilerCode createCompiler(ShaderCompilerCompiler*& compiler) = 0;
    virtual ShaderCompilerCode createUtils(ShaderCompilerUtils*& utils) = 0;
    virtual ShaderCompilerCode createLinker(ShaderCompilerLinker*& linker) = 0;
};

// The platform's compiler library: the DirectX Shader Compiler on Windows (loaded from the
// program's folder before any compiler is made), null where there is none.
ShaderCompilerLibrary* platformShaderCompilerLibrary();

class ShaderCompiler {
public:
    // Creates the compiler object, then the utility object, from the platform's library; each
    // stays null when its creation failed (one line on standard error) or the platform has no
    // library (then silently: there is nothing to create them from).
    ShaderCompiler();
    explicit ShaderCompiler(ShaderCompilerLibrary* library);
    ~ShaderCompiler();
    ShaderCompiler(const ShaderCompiler&) = delete;
    ShaderCompiler& operator=(const ShaderCompiler&) = delete;

    // Compiles `source` for `targetProfile`; on success `blob` receives the code, the caller's to
    // release. Creation failures print one line and leave `blob` untouched; a compile error
    // throws std::runtime_error with "Shader compilation error: " and the compiler's text.
    void compile(const std::string& source, const std::wstring& entryPoint, const std::wstring& targetProfile,
                 RenderShaderFormat format, ShaderCompilerBlob*& blob);
    // Links the `count` libraries, registered under their names in order, into one shader;
    // failures as for `compile`.
    void link(const std::wstring& entryPoint, const std::wstring& targetProfile, ShaderCompilerBlob* const* libraries,
              const std::wstring* libraryNames, std::uint32_t count, ShaderCompilerBlob*& blob);
    // Throws std::runtime_error when the operation failed.
    static void checkResult(ShaderCompilerOperationResult* result);

    ShaderCompilerCompiler* compiler = nullptr;
    ShaderCompilerUtils* utils = nullptr;

private:
    ShaderCompilerLibrary* library = nullptr;
};

} // namespace Vaelo
