// The DirectX Shader Compiler behind the shader compiler's library interface, for the Windows
// build. dxcompiler.dll (with dxil.dll) is loaded from the program's folder by the application
// before any compiler is made; its DxcCreateInstance is looked up in the loaded module.
//
// The COM interfaces are declared here as far as they are called: their methods up to the last
// one used, in the library's vtable order, with the library's published identifiers.

#include <windows.h>

#include <unknwn.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vaelo/shader_compiler.h"

namespace {

// Adapts the COM objects of dxcompiler.dll to the shader compiler's own interfaces.
// platformShaderCompilerLibrary hands out one DxcLibrary, whose create methods obtain a COM object
// through createInstance and wrap it in Compiler, Utils or Linker. Those unwrap the blobs they are
// given, make the COM call and wrap what comes back in a Blob or an OperationResult, passing the
// HRESULT on unchanged. An object out parameter is written only when the call succeeded and gave
// an object, so callers set it to null beforehand and test it afterwards. A wrapper lives until
// its release(), which is called once.
constexpr GUID ClsidDxcCompiler = {0x73e22d93, 0xe6ce, 0x47f3, {0xb5, 0xbf, 0xf0, 0x66, 0x4f, 0x39, 0xc1, 0xb0}};
constexpr GUID ClsidDxcLinker = {0xef6a8087, 0xb0ea, 0x4d56, {0x9e, 0x45, 0xd0, 0x7e, 0x1a, 0x8b, 0x78, 0x06}};
constexpr GUID ClsidDxcUtils = {0x6245d6af, 0x66e0, 0x48fd, {0x80, 0xb4, 0x4d, 0x27, 0x17, 0x96, 0x74, 0x8c}};
constexpr GUID IidDxcCompiler = {0x8c210bf3, 0x011f, 0x4422, {0x8d, 0x70, 0x6f, 0x9a, 0xcb, 0x8d, 0xb6, 0x17}};
constexpr GUID IidDxcLinker = {0xf1b5be2a, 0x62dd, 0x4327, {0xa1, 0xc2, 0x42, 0xac, 0x1e, 0x1e, 0x78, 0xe6}};
constexpr GUID IidDxcUtils = {0x4605c4cb, 0x2019, 0x492a, {0xad, 0xa4, 0x65, 0xf2, 0x0b, 0xb7, 0xd6, 0x7f}};

// IUnknown fills vtable slots 0 to 2, so GetBufferPointer is slot 3 and GetBufferSize slot 4.
// Moving or inserting a method in any of these interfaces makes calls land on the wrong function.
struct IDxcBlob : IUnknown {
    virtual LPVOID STDMETHODCALLTYPE GetBufferPointer() = 0;
    virtual SIZE_T STDMETHODCALLTYPE GetBufferSize() = 0;
};

// Being an IDxcBlob as well, it fits in a Blob as it is.
struct IDxcBlobEncoding : IDxcBlob {
    virtual HRESULT STDMETHODCALLTYPE GetEncoding(BOOL* known, UINT32* codePage) = 0;
};

struct IDxcOperationResult : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetStatus(HRESULT* status) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetResult(IDxcBlob** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetErrorBuffer(IDxcBlobEncoding** errors) = 0;
};

struct IDxcCompiler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Compile(IDxcBlob* source, LPCWSTR sourceName, LPCWSTR entryPoint,
                                              LPCWSTR targetProfile, LPCWSTR* arguments, UINT32 argumentCount,
                                              const void* defines, UINT32 defineCount, IUnknown* includeHandler,
                                              IDxcOperationResult** result) = 0;
};

struct IDxcUtils : IUnknown {
    // Not called here, but it holds slot 3 so that CreateBlobFromPinned is found in slot 4.
    virtual HRESULT STDMETHODCALLTYPE CreateBlobFromBlob(IDxcBlob* blob, UINT32 offset, UINT32 length,
                                                         IDxcBlob** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateBlobFromPinned(LPCVOID data, UINT32 size, UINT32 codePage,
                                                           IDxcBlobEncoding** blob) = 0;
};

struct IDxcLinker : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE RegisterLibrary(LPCWSTR name, IDxcBlob* library) = 0;
    virtual HRESULT STDMETHODCALLTYPE Link(LPCWSTR entryPoint, LPCWSTR targetProfile, const LPCWSTR* libraryNames,
                                           UINT32 libraryCount, const LPCWSTR* arguments, UINT32 argumentCount,
                                           IDxcOperationResult** result) = 0;
};

using DxcCreateInstanceProc = HRESULT(WINAPI*)(REFCLSID, REFIID, LPVOID*);

// The lookup runs once, on the first call, and its outcome is kept even when it is null: loading
// the DLL after that does not help. GetModuleHandleW takes no reference on the module, so the DLL
// has to stay loaded while anything made here is in use.
HRESULT createInstance(const GUID& clsid, const GUID& iid, void** object) {
    static const DxcCreateInstanceProc create = [] {
        const HMODULE module = GetModuleHandleW(L"dxcompiler.dll");
        // Through void*: FARPROC's own type says nothing of the function's.
        return module != nullptr ? reinterpret_cast<DxcCreateInstanceProc>(
                                       reinterpret_cast<void*>(GetProcAddress(module, "DxcCreateInstance")))
                                 : nullptr;
    }();
    // Reached both when the module is not loaded and when it lacks the export.
    if (create == nullptr) {
        return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    }
    return create(clsid, iid, object);
}

// Each wrapper holds the library's reference and drops it with itself.
class Blob final : public Vaelo::ShaderCompilerBlob {
public:
    // Takes over the caller's reference without an AddRef, so the caller must not release it as
    // well.
    explicit Blob(IDxcBlob* blob) : blob(blob) {}
    // The wrapper goes at once, whatever references the library still holds on the COM object. It
    // must have been made with new, and a second call would touch freed memory.
    void release() override {
        blob->Release();
        delete this;
    }
    // The memory belongs to the COM blob, so the pointer is not to be used after release().
    const void* bufferPointer() override { return blob->GetBufferPointer(); }
    std::size_t bufferSize() override { return blob->GetBufferSize(); }

    IDxcBlob* const blob;
};

// The cast is unchecked: the blob must be one made in this file, as another implementation of the
// interface would be undefined behaviour. The pointer is borrowed, with no reference added.
IDxcBlob* dxcBlob(Vaelo::ShaderCompilerBlob* blob) {
    return blob != nullptr ? static_cast<Blob*>(blob)->blob : nullptr;
}

class OperationResult final : public Vaelo::ShaderCompilerOperationResult {
public:
    explicit OperationResult(IDxcOperationResult* result) : result(result) {}
    void release() override {
        result->Release();
        delete this;
    }
    // Two codes come back: the returned one says whether the status could be read, and status says
    // how the compile or link itself went. The returned one is tested first, since value starts as
    // S_OK.
    Vaelo::ShaderCompilerCode getStatus(Vaelo::ShaderCompilerCode& status) override {
        HRESULT value = S_OK;
        const HRESULT code = result->GetStatus(&value);
        status = value;
        return code;
    }
    Vaelo::ShaderCompilerCode getResult(Vaelo::ShaderCompilerBlob*& blob) override {
        IDxcBlob* output = nullptr;
        const HRESULT code = result->GetResult(&output);
        if (SUCCEEDED(code) && output != nullptr) {
            blob = new Blob(output);
        }
        return code;
    }
    Vaelo::ShaderCompilerCode getErrorBuffer(Vaelo::ShaderCompilerBlob*& blob) override {
        IDxcBlobEncoding* errors = nullptr;
        const HRESULT code = result->GetErrorBuffer(&errors);
        if (SUCCEEDED(code) && errors != nullptr) {
            // Only the bytes and their size stay reachable; the encoding is not passed on.
            blob = new Blob(errors);
        }
        return code;
    }

private:
    IDxcOperationResult* const result;
};

// Shared by compile and link. A success code here only means that the call was made; errors in the
// shader are reported through the result's getStatus and getErrorBuffer.
void wrapResult(HRESULT code, IDxcOperationResult* output, Vaelo::ShaderCompilerOperationResult*& result) {
    if (SUCCEEDED(code) && output != nullptr) {
        result = new OperationResult(output);
    }
}

// The pointers borrow from texts, which must outlive them unchanged. Two strings give two pointers
// in the same order, and an empty list gives a count of 0.
std::vector<LPCWSTR> pointers(const std::vector<std::wstring>& texts) {
    std::vector<LPCWSTR> result;
    result.reserve(texts.size());
    for (const std::wstring& text : texts) {
        result.push_back(text.c_str());
    }
    return result;
}

class Compiler final : public Vaelo::ShaderCompilerCompiler {
public:
    explicit Compiler(IDxcCompiler* compiler) : compiler(compiler) {}
    void release() override {
        compiler->Release();
        delete this;
    }
    Vaelo::ShaderCompilerCode compile(Vaelo::ShaderCompilerBlob* source, const std::wstring& sourceName,
                                      const std::wstring& entryPoint, const std::wstring& targetProfile,
                                      const std::vector<std::wstring>& arguments,
                                      Vaelo::ShaderCompilerOperationResult*& result) override {
        std::vector<LPCWSTR> argumentPointers = pointers(arguments);
        IDxcOperationResult* output = nullptr;
        // No defines and no include handler are passed, so macros have to come in through the
        // arguments.
        const HRESULT code = compiler->Compile(
            dxcBlob(source), sourceName.c_str(), entryPoint.c_str(), targetProfile.c_str(), argumentPointers.data(),
            static_cast<UINT32>(argumentPointers.size()), nullptr, 0, nullptr, &output);
        wrapResult(code, output, result);
        return code;
    }

private:
    IDxcCompiler* const compiler;
};

class Utils final : public Vaelo::ShaderCompilerUtils {
public:
    explicit Utils(IDxcUtils* utils) : utils(utils) {}
    void release() override {
        utils->Release();
        delete this;
    }
    // Pinned means that the library does not copy: data must stay alive and unchanged until the
    // blob is done with. The size is in bytes.
    Vaelo::ShaderCompilerCode createBlobFromPinned(const void* data, std::uint32_t size, std::uint32_t codePage,
                                                   Vaelo::ShaderCompilerBlob*& blob) override {
        IDxcBlobEncoding* output = nullptr;
        const HRESULT code = utils->CreateBlobFromPinned(data, size, codePage, &output);
        if (SUCCEEDED(code) && output != nullptr) {
            blob = new Blob(output);
        }
        return code;
    }

private:
    IDxcUtils* const utils;
};

class Linker final : public Vaelo::ShaderCompilerLinker {
public:
    explicit Linker(IDxcLinker* linker) : linker(linker) {}
    void release() override {
        linker->Release();
        delete this;
    }
    // The name is what link's libraryNames refers to, so a library is registered on this same
    // linker before it is linked.
    Vaelo::ShaderCompilerCode registerLibrary(const std::wstring& name, Vaelo::ShaderCompilerBlob* library) override {
        return linker->RegisterLibrary(name.c_str(), dxcBlob(library));
    }
    Vaelo::ShaderCompilerCode link(const std::wstring& entryPoint, const std::wstring& targetProfile,
                                   const std::vector<std::wstring>& libraryNames,
                                   Vaelo::ShaderCompilerOperationResult*& result) override {
        std::vector<LPCWSTR> names = pointers(libraryNames);
        IDxcOperationResult* output = nullptr;
        const HRESULT code = linker->Link(entryPoint.c_str(), targetProfile.c_str(), names.data(),
                                          static_cast<UINT32>(names.size()), nullptr, 0, &output);
        wrapResult(code, output, result);
        return code;
    }

private:
    IDxcLinker* const linker;
};

class DxcLibrary final : public Vaelo::ShaderCompilerLibrary {
public:
    Vaelo::ShaderCompilerCode createCompiler(Vaelo::ShaderCompilerCompiler*& compiler) override {
        return create<IDxcCompiler, Compiler>(ClsidDxcCompiler, IidDxcCompiler, compiler);
    }
    Vaelo::ShaderCompilerCode createUtils(Vaelo::ShaderCompilerUtils*& utils) override {
        return create<IDxcUtils, Utils>(ClsidDxcUtils, IidDxcUtils, utils);
    }
    Vaelo::ShaderCompilerCode createLinker(Vaelo::ShaderCompilerLinker*& linker) override {
        return create<IDxcLinker, Linker>(ClsidDxcLinker, IidDxcLinker, linker);
    }

private:
    // Object is deduced from the out parameter, and Wrapper must derive from it. The iid has to be
    // that of Interface, since the cast to void** hides a mismatch from the compiler and calls
    // would then go through the wrong vtable.
    template <typename Interface, typename Wrapper, typename Object>
    static HRESULT create(const GUID& clsid, const GUID& iid, Object*& object) {
        Interface* instance = nullptr;
        const HRESULT code = createInstance(clsid, iid, reinterpret_cast<void**>(&instance));
        if (SUCCEEDED(code) && instance != nullptr) {
            object = new Wrapper(instance);
        }
        return code;
    }
};

} // namespace

namespace Vaelo {

// Made on the first call and shared by all callers, which must not delete it. It holds no state of
// its own.
ShaderCompilerLibrary* platformShaderCompilerLibrary() {
    static DxcLibrary library;
    return &library;
}

} // namespace Vaelo
