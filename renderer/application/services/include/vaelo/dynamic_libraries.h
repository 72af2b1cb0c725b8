#pragma once

// Libraries the renderer loads at run time from the folder of its own program, before any
// shader work.

#include <cstdint>
#include <span>
#include <string>

namespace Vaelo {

struct DynamicLibraryEntry {
    const char* fileName;
    // Set-up cannot go on without it.
    bool required;
};

// This platform's table: the Direct3D shader compiler's two libraries on Windows; none here,
// where Vulkan specialises its SPIR-V in process.
std::span<const DynamicLibraryEntry> shaderCompilerLibraries();

// Loads the platform's table (see below).
bool loadDynamicLibraries();

// Loads each library of `libraries` in order by its absolute path in the folder of the module
// that holds the renderer's code, so no other library of the same name can stand in for it.
// At the first required library that fails, prints the path and the loader's reason on the
// error stream and returns false without trying the rest. The libraries stay loaded for the
// life of the process.
bool loadDynamicLibraries(std::span<const DynamicLibraryEntry> libraries);

#ifdef _WIN32
// The size, in UTF-16 units, of the buffer the module's file name is read into.
inline constexpr std::uint32_t kModuleFileNameCapacity = 520;

// The folder of the module file name the system wrote into that buffer, `length` units long
// (the system's count): the name up to and with its last backslash or slash. Empty when the
// name is empty or fills the buffer, where the system may have cut it short.
std::wstring moduleFolderOfFileName(const wchar_t* name, std::uint32_t length);
#endif

} // namespace Vaelo
