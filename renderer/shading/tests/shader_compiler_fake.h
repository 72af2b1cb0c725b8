/*
 * Plays a compiler library in memory. Utils wraps source text in a blob, Compiler turns that blob
 * into a Result whose output states the text's length, and Linker joins the bytes of its
 * registered blobs into another Result. A failed compile or link is reported through the Result's
 * status and error text, while the create, wrap and register steps fail through their own return
 * codes. Objects are counted when handed out and uncounted in release, and they refer back to the
 * library for records and settings, so the library must outlive them.
 */
#pragma once

// A stand-in for the DirectX Shader Compiler behind the shader compiler's library interface: it
// records every call with its arguments, answers with blobs that name what was compiled or
// linked, fails whichever step a test asks for, and counts the objects it handed out that were
// not released yet. Safe to call from several threads.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vaelo/shader_compiler.h"

namespace Vaelo::testing {

class FakeShaderCompilerLibrary final : public ShaderCompilerLibrary {
public:
    // Holds copies of everything the call received, so a record stays valid after the caller has
    // released its source blob.
    struct CompileCall {
        std::string source;
        std::wstring sourceName;
        std::wstring entryPoint;
        std::wstring targetProfile;
        std::vector<std::wstring> arguments;
    };
    struct LinkCall {
        std::wstring entryPoint;
        std::wstring targetProfile;
        // The registered names in order, each with the bytes of the blob registered under it.
        std::vector<std::pair<std::wstring, std::string>> registered;
        // The names given to link itself, kept apart from the registered ones. The fake never
        // compares the two lists, so a test that cares must check both.
        std::vector<std::wstring> names;
    };

    // Failure codes of the steps (0 succeeds).
    ShaderCompilerCode createCompilerCode = 0;
    ShaderCompilerCode createUtilsCode = 0;
    ShaderCompilerCode createLinkerCode = 0;
    ShaderCompilerCode pinnedCode = 0;
    ShaderCompilerCode registerCode = 0;
    // When set, compiles fail with this text in the error buffer (no zero byte at its end).
    std::optional<std::string> compileError;
    // When set, links fail likewise.
    std::optional<std::string> linkError;
    // The error buffer itself cannot be had.
    bool errorBufferFails = false;

    // Returns a copy made under the lock, so a test can walk it while other threads compile; later
    // calls do not appear in it.
    std::vector<CompileCall> compiles() {
        std::lock_guard lock(mutex_);
        return compiles_;
    }
    std::vector<LinkCall> links() {
        std::lock_guard lock(mutex_);
        return links_;
    }
    // Objects handed out and not released.
    int liveObjects() {
        std::lock_guard lock(mutex_);
        return live_;
    }

    // A failing code returns before anything is made, so the caller's pointer keeps its old value
    // and the live count does not move.
    ShaderCompilerCode createCompiler(ShaderCompilerCompiler*& compiler) override {
        if (shaderCompilerFailed(createCompilerCode)) {
            return createCompilerCode;
        }
        compiler = track(new Compiler(*this));
        return 0;
    }
    ShaderCompilerCode createUtils(ShaderCompilerUtils*& utils) override {
        if (shaderCompilerFailed(createUtilsCode)) {
            return createUtilsCode;
        }
        utils = track(new Utils(*this));
        return 0;
    }
    ShaderCompilerCode createLinker(ShaderCompilerLinker*& linker) override {
        if (shaderCompilerFailed(createLinkerCode)) {
            return createLinkerCode;
        }
        linker = track(new Linker(*this));
        return 0;
    }

private:
    // Locks the mutex itself, and a std::mutex must not be locked twice by the same thread, so
    // callers have to let go of it first.
    template <typename T> T* track(T* object) {
        std::lock_guard lock(mutex_);
        ++live_;
        return object;
    }
    void untrack() {
        std::lock_guard lock(mutex_);
        --live_;
    }

    struct Blob final : ShaderCompilerBlob {
        Blob(FakeShaderCompilerLibrary& library, std::string bytes) : library(library), bytes(std::move(bytes)) {}
        void release() override {
            // The count has to drop before the delete, because the library reference is a member
            // of the object being destroyed.
            library.untrack();
            delete this;
        }
        const void* bufferPointer() override { return bytes.data(); }
        std::size_t bufferSize() override { return bytes.size(); }
        FakeShaderCompilerLibrary& library;
        std::string bytes;
    };
    struct Result final : ShaderCompilerOperationResult {
        Result(FakeShaderCompilerLibrary& library, std::optional<std::string> error, std::string output)
            : library(library), error(std::move(error)), output(std::move(output)) {}
        void release() override {
            library.untrack();
            delete this;
        }
        ShaderCompilerCode getStatus(ShaderCompilerCode& status) override {
            // The query itself succeeds either way; failure shows in the status alone. Only the
            // presence of an error counts, so even an empty error text makes the operation fail.
            status = error ? ShaderCompilerCode(0x80004005u) : 0;
            return 0;
        }
        ShaderCompilerCode getResult(ShaderCompilerBlob*& blob) override {
            // Each call makes a new blob that the caller must release. The output is handed out
            // even when the status reports a failure.
            blob = library.track(new Blob(library, output));
            return 0;
        }
        ShaderCompilerCode getErrorBuffer(ShaderCompilerBlob*& blob) override {
            if (library.errorBufferFails) {
                return ShaderCompilerCode(0x80004005u);
            }
            blob = library.track(new Blob(library, error.value_or("")));
            return 0;
        }
        FakeShaderCompilerLibrary& library;
        std::optional<std::string> error;
        std::string output;
    };
    struct Compiler final : ShaderCompilerCompiler {
        explicit Compiler(FakeShaderCompilerLibrary& library) : library(library) {}
        void release() override {
            library.untrack();
            delete this;
        }
        ShaderCompilerCode compile(ShaderCompilerBlob* source, const std::wstring& sourceName,
                                   const std::wstring& entryPoint, const std::wstring& targetProfile,
                                   const std::vector<std::wstring>& arguments,
                                   ShaderCompilerOperationResult*& result) override {
            // The length comes from the blob, not from a terminator, so zero bytes inside the
            // source would be kept.
            const std::string text(static_cast<const char*>(source->bufferPointer()), source->bufferSize());
            std::optional<std::string> error;
            {
                // The inner scope ends the lock before track is called below, which takes the same
                // mutex.
                std::lock_guard lock(library.mutex_);
                library.compiles_.push_back({text, sourceName, entryPoint, targetProfile, arguments});
                error = library.compileError;
            }
            // A source of 24 characters gives the output "compiled 24", enough for a test to tell
            // which text a blob came from.
            result = library.track(new Result(library, error, "compiled " + std::to_string(text.size())));
            return 0;
        }
        FakeShaderCompilerLibrary& library;
    };
    struct Utils final : ShaderCompilerUtils {
        explicit Utils(FakeShaderCompilerLibrary& library) : library(library) {}
        void release() override {
            library.untrack();
            delete this;
        }
        ShaderCompilerCode createBlobFromPinned(const void* data, std::uint32_t size, std::uint32_t codePage,
                                                ShaderCompilerBlob*& blob) override {
            if (shaderCompilerFailed(library.pinnedCode) || codePage != 0) {
                return library.pinnedCode;
            }
            // The bytes are copied, so this blob does not depend on the caller's memory staying in
            // place.
            blob = library.track(new Blob(library, std::string(static_cast<const char*>(data), size)));
            return 0;
        }
        FakeShaderCompilerLibrary& library;
    };
    struct Linker final : ShaderCompilerLinker {
        explicit Linker(FakeShaderCompilerLibrary& library) : library(library) {}
        void release() override {
            library.untrack();
            delete this;
        }
        ShaderCompilerCode registerLibrary(const std::wstring& name, ShaderCompilerBlob* blob) override {
            if (shaderCompilerFailed(library.registerCode)) {
                return library.registerCode;
            }
            // Copies the bytes, so the blob may be released right after registering. The list
            // belongs to this linker and keeps the order of the calls.
            registered.emplace_back(name,
                                    std::string(static_cast<const char*>(blob->bufferPointer()), blob->bufferSize()));
            return 0;
        }
        ShaderCompilerCode link(const std::wstring& entryPoint, const std::wstring& targetProfile,
                                const std::vector<std::wstring>& names,
                                ShaderCompilerOperationResult*& result) override {
            std::optional<std::string> error;
            {
                std::lock_guard lock(library.mutex_);
                library.links_.push_back({entryPoint, targetProfile, registered, names});
                error = library.linkError;
            }
            // Registering "compiled 24" and then "VS library" gives "linked compiled 24 VS
            // library". The names argument has no influence on the output.
            std::string output = "linked";
            for (const auto& [name, bytes] : registered) {
                output += " " + bytes;
            }
            result = library.track(new Result(library, error, output));
            return 0;
        }
        FakeShaderCompilerLibrary& library;
        std::vector<std::pair<std::wstring, std::string>> registered;
    };

    // Guards the two call lists and the live count. The failure settings above are plain public
    // members, so a test should change them only while no other thread is calling in.
    std::mutex mutex_;
    std::vector<CompileCall> compiles_;
    std::vector<LinkCall> links_;
    int live_ = 0;
};

} // namespace Vaelo::testing
