#pragma once

// The preset library's C interface (ABI version 2) as the shader chain calls it, and the parts
// of the chain that differ by graphics API. The library is not part of this program: it is
// looked for at run time, and these declarations are the whole of what the chain knows of it.
// Records are passed by address, little-endian, laid out exactly as below.

#include <cstddef>
#include <cstdint>

namespace Vaelo {

struct RenderCommandList;
struct RenderDevice;
struct RenderTexture;

namespace libra {

// Opaque handles of the library; a null error means success.
using Error = void*;
using Preset = void*;
using FilterChain = void*;

inline constexpr std::size_t AbiVersion = 2;

struct Viewport {
    float x;
    float y;
    std::uint32_t width;
    std::uint32_t height;
};
static_assert(sizeof(Viewport) == 16);

struct VulkanOptions {
    std::uint64_t version;
    std::uint32_t framesInFlight;
    std::uint32_t flags;
};
static_assert(sizeof(VulkanOptions) == 16);

struct D3D12Options {
    std::uint64_t version;
    std::uint32_t flags;
    std::uint32_t framesInFlight;
};
static_assert(sizeof(D3D12Options) == 16);

inline constexpr VulkanOptions vulkanOptions = {5, 3, 0};
inline constexpr D3D12Options d3d12Options = {5, 0, 3};

// The Vulkan objects the library creates its own objects with; handles are held as 64-bit
// values so that this header needs no Vulkan headers.
struct VulkanDeviceObjects {
    std::uint64_t physicalDevice;
    std::uint64_t instance;
    std::uint64_t device;
    std::uint64_t reserved;
    // PFN_vkGetInstanceProcAddr of the loader the renderer uses.
    void* getInstanceProcAddr;
};
static_assert(sizeof(VulkanDeviceObjects) == 40);

struct VulkanImage {
    std::uint64_t image;
    // VkFormat.
    std::uint32_t format;
    std::uint32_t width;
    std::uint32_t height;
};
static_assert(sizeof(VulkanImage) == 24);

struct D3D12Image {
    std::uint64_t reserved;
    // ID3D12Resource*.
    void* resource;
    std::uint8_t zeros[16];
};
static_assert(sizeof(D3D12Image) == 32);

using AbiVersionFn = std::size_t (*)();
using PresetCreateFn = Error (*)(const char* path, Preset* preset);
using PresetFreeFn = Error (*)(Preset* preset);
using D3D12ChainCreateFn = Error (*)(Preset* preset, void* device, void* commandList, const D3D12Options* options,
                                     FilterChain* chain);
using D3D12ChainFrameFn = Error (*)(FilterChain* chain, void* commandList, std::size_t frameCount,
                                    const D3D12Image* input, const D3D12Image* output, const Viewport* viewport,
                                    const float* mvp, const void* frameOptions);
using VulkanChainCreateFn = Error (*)(Preset* preset, const VulkanDeviceObjects* objects, void* commandBuffer,
                                      const VulkanOptions* options, FilterChain* chain);
using VulkanChainFrameFn = Error (*)(FilterChain* chain, void* commandBuffer, std::size_t frameCount,
                                     const VulkanImage* input, const VulkanImage* output, const Viewport* viewport,
                                     const float* mvp, const void* frameOptions);
using ChainFreeFn = Error (*)(FilterChain* chain);
using ErrorWriteFn = std::int32_t (*)(Error error, char** text);
using ErrorFreeStringFn = std::int32_t (*)(char** text);
using ErrorFreeFn = std::int32_t (*)(Error* error);

// What stands in for an entry point the library does not export: each answers as the library
// would when it has nothing to do (an empty preset, no chain, success, or no error text).
namespace fallback {
std::size_t abiVersion();
Error presetCreate(const char* path, Preset* preset);
Error presetFree(Preset* preset);
Error d3d12ChainCreate(Preset* preset, void* device, void* commandList, const D3D12Options* options,
                       FilterChain* chain);
Error d3d12ChainFrame(FilterChain* chain, void* commandList, std::size_t frameCount, const D3D12Image* input,
                      const D3D12Image* output, const Viewport* viewport, const float* mvp, const void* frameOptions);
Error vulkanChainCreate(Preset* preset, const VulkanDeviceObjects* objects, void* commandBuffer,
                        const VulkanOptions* options, FilterChain* chain);
Error vulkanChainFrame(FilterChain* chain, void* commandBuffer, std::size_t frameCount, const VulkanImage* input,
                       const VulkanImage* output, const Viewport* viewport, const float* mvp, const void* frameOptions);
Error chainFree(FilterChain* chain);
std::int32_t errorWrite(Error error, char** text);
std::int32_t errorFreeString(char** text);
std::int32_t errorFree(Error* error);
} // namespace fallback

// Every entry point the chain calls. Each one the library lacks keeps its stand-in, so a library
// missing one entry point still serves the others.
struct EntryPoints {
    AbiVersionFn abiVersion = fallback::abiVersion;
    PresetCreateFn presetCreate = fallback::presetCreate;
    PresetFreeFn presetFree = fallback::presetFree;
    D3D12ChainCreateFn d3d12ChainCreate = fallback::d3d12ChainCreate;
    D3D12ChainFrameFn d3d12ChainFrame = fallback::d3d12ChainFrame;
    ChainFreeFn d3d12ChainFree = fallback::chainFree;
    VulkanChainCreateFn vulkanChainCreate = fallback::vulkanChainCreate;
    VulkanChainFrameFn vulkanChainFrame = fallback::vulkanChainFrame;
    ChainFreeFn vulkanChainFree = fallback::chainFree;
    ErrorWriteFn errorWrite = fallback::errorWrite;
    ErrorFreeStringFn errorFreeString = fallback::errorFreeString;
    ErrorFreeFn errorFree = fallback::errorFree;
};

// The loaded library's entry points; only valid once ensureShaderChainLibrary returned true.
const EntryPoints& entryPoints();

} // namespace libra

// Looks for the library the first time any thread calls it (concurrent first callers wait for
// that look) and reports, once per run, when it is missing or unusable. True when loaded.
bool ensureShaderChainLibrary();
// The one-time look itself: the library beside the program, its ABI version, each entry point it
// exports.
bool loadShaderChainLibrary();

// The parts of the chain for one graphics API. Each answers false or null when the device is
// not one of its API; the API whose back end is not built here always does.
//
// Whether `device` belongs to the API.
bool isVulkanShaderChainDevice(const RenderDevice* device);
bool isD3D12ShaderChainDevice(const RenderDevice* device);
// Creates the filter chain for `device`, recording its set-up into `commandList`.
libra::Error createVulkanFilterChain(libra::Preset* preset, RenderDevice* device, RenderCommandList* commandList,
                                     libra::FilterChain* chain);
libra::Error createD3D12FilterChain(libra::Preset* preset, RenderDevice* device, RenderCommandList* commandList,
                                    libra::FilterChain* chain);
// Records one frame from `input` into `output`; the list then forgets what it had bound.
libra::Error drawVulkanFilterChainFrame(libra::FilterChain* chain, RenderCommandList* commandList,
                                        std::uint64_t frameCount, RenderTexture* input, std::uint32_t inputWidth,
                                        std::uint32_t inputHeight, RenderTexture* output, std::uint32_t outputWidth,
                                        std::uint32_t outputHeight, const libra::Viewport& viewport);
libra::Error drawD3D12FilterChainFrame(libra::FilterChain* chain, RenderCommandList* commandList,
                                       std::uint64_t frameCount, RenderTexture* input, RenderTexture* output,
                                       const libra::Viewport& viewport);

} // namespace Vaelo
