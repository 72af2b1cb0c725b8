#pragma once

#include <filesystem>
#include <string>

namespace platform {

// The file name extension of this system's shared libraries, dot included.
#ifdef _WIN32
inline constexpr char kDynamicLibraryExtension[] = ".dll";
#else
inline constexpr char kDynamicLibraryExtension[] = ".so";
#endif

// A shared library loaded at run time. Only absolute paths are accepted, so the
// loader's search path can never substitute another library for the one we meant.
class DynamicLibrary {
public:
    DynamicLibrary() = default;
    ~DynamicLibrary();
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Loads the library; on failure the result is not loaded and `error` says why.
    static DynamicLibrary open(const std::filesystem::path& path, std::string* error = nullptr);

    bool loaded() const { return handle_ != nullptr; }
    // Address of an exported symbol, or null.
    void* symbol(const char* name) const;
    void close();

private:
    void* handle_ = nullptr;
};

} // namespace platform
