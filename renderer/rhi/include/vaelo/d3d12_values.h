#pragma once

// The Direct3D 12 and DXGI numbers the back end's portable logic produces: resource states and
// flags, heap types and flags, view dimensions, filters and error codes. They are written out
// here so that the logic builds and is tested where the Windows headers do not exist; the
// Windows build checks every one against its header at compile time.

#include <cstdint>

namespace Vaelo::D3D12Value {

// HRESULT
inline constexpr std::int32_t ErrorInvalidArgument = static_cast<std::int32_t>(0x80070057); // E_INVALIDARG

// DXGI_ADAPTER_FLAG
inline constexpr std::uint32_t AdapterFlagRemote = 0x1;
inline constexpr std::uint32_t AdapterFlagSoftware = 0x2;

// D3D12_RAYTRACING_TIER
inline constexpr std::uint32_t RaytracingTier1_0 = 10;
inline constexpr std::uint32_t RaytracingTier1_1 = 11;

// D3D12_HEAP_TYPE
inline constexpr std::uint32_t HeapTypeDefault = 1;
inline constexpr std::uint32_t HeapTypeUpload = 2;
inline constexpr std::uint32_t HeapTypeReadback = 3;

// D3D12_HEAP_FLAGS
inline constexpr std::uint32_t HeapFlagNone = 0;
// DENY_RT_DS_TEXTURES | DENY_NON_RT_DS_TEXTURES
inline constexpr std::uint32_t HeapFlagAllowOnlyBuffers = 0xC0;

// D3D12_RESOURCE_STATES
inline constexpr std::uint32_t ResourceStateCommon = 0;
inline constexpr std::uint32_t ResourceStateCopyDest = 0x400;
inline constexpr std::uint32_t ResourceStateGenericRead = 0xAC3;
inline constexpr std::uint32_t ResourceStateRaytracingAccelerationStructure = 0x400000;

// D3D12_RESOURCE_DIMENSION
inline constexpr std::uint32_t ResourceDimensionUnknown = 0;
inline constexpr std::uint32_t ResourceDimensionBuffer = 1;
inline constexpr std::uint32_t ResourceDimensionTexture1D = 2;
inline constexpr std::uint32_t ResourceDimensionTexture2D = 3;
inline constexpr std::uint32_t ResourceDimensionTexture3D = 4;

// D3D12_TEXTURE_LAYOUT
inline constexpr std::uint32_t TextureLayoutUnknown = 0;
inline constexpr std::uint32_t TextureLayoutRowMajor = 1;

// D3D12_RESOURCE_FLAGS
inline constexpr std::uint32_t ResourceFlagNone = 0;
inline constexpr std::uint32_t ResourceFlagAllowRenderTarget = 0x1;
inline constexpr std::uint32_t ResourceFlagAllowDepthStencil = 0x2;
inline constexpr std::uint32_t ResourceFlagAllowUnorderedAccess = 0x4;

// D3D12_SRV_DIMENSION
inline constexpr std::uint32_t SrvDimensionUnknown = 0;
inline constexpr std::uint32_t SrvDimensionTexture1D = 2;
inline constexpr std::uint32_t SrvDimensionTexture2D = 4;
inline constexpr std::uint32_t SrvDimensionTexture2DMS = 6;
inline constexpr std::uint32_t SrvDimensionTexture3D = 8;

// D3D12_UAV_DIMENSION
inline constexpr std::uint32_t UavDimensionUnknown = 0;
inline constexpr std::uint32_t UavDimensionTexture1D = 2;
inline constexpr std::uint32_t UavDimensionTexture2D = 4;
inline constexpr std::uint32_t UavDimensionTexture3D = 8;

// D3D12_RTV_DIMENSION
inline constexpr std::uint32_t RtvDimensionUnknown = 0;
inline constexpr std::uint32_t RtvDimensionTexture1D = 2;
inline constexpr std::uint32_t RtvDimensionTexture2D = 4;
inline constexpr std::uint32_t RtvDimensionTexture2DMS = 6;
inline constexpr std::uint32_t RtvDimensionTexture3D = 8;

// D3D12_DSV_DIMENSION
inline constexpr std::uint32_t DsvDimensionUnknown = 0;
inline constexpr std::uint32_t DsvDimensionTexture1D = 1;
inline constexpr std::uint32_t DsvDimensionTexture2D = 3;
inline constexpr std::uint32_t DsvDimensionTexture2DMS = 5;

// D3D12_DSV_FLAGS
inline constexpr std::uint32_t DsvFlagNone = 0;
inline constexpr std::uint32_t DsvFlagReadOnlyDepth = 0x1;

// D3D12_BUFFER_SRV_FLAGS and D3D12_BUFFER_UAV_FLAGS
inline constexpr std::uint32_t BufferViewFlagRaw = 0x1;

// D3D12_SHADER_COMPONENT_MAPPING: three bits per output component, plus a bit that is always
// set so that a zeroed mapping is never mistaken for a valid one.
inline constexpr std::uint32_t ComponentMappingFromMemory0 = 0;
inline constexpr std::uint32_t ComponentMappingForceValue0 = 4;
inline constexpr std::uint32_t ComponentMappingForceValue1 = 5;
inline constexpr std::uint32_t ComponentMappingShift = 3;
inline constexpr std::uint32_t ComponentMappingAlwaysSetBit = 1u << (ComponentMappingShift * 4);

// D3D12_FILTER
inline constexpr std::uint32_t FilterMipLinear = 0x1;
inline constexpr std::uint32_t FilterMagLinear = 0x4;
inline constexpr std::uint32_t FilterMinLinear = 0x10;
inline constexpr std::uint32_t FilterAnisotropic = 0x55;
inline constexpr std::uint32_t FilterComparison = 0x80;

// D3D12_TEXTURE_ADDRESS_MODE
inline constexpr std::uint32_t AddressModeWrap = 1;

// D3D12_COMPARISON_FUNC
inline constexpr std::uint32_t ComparisonNever = 1;

// D3D12_CONSTANT_BUFFER_DATA_PLACEMENT_ALIGNMENT: a constant-buffer view's size is a multiple.
inline constexpr std::uint64_t ConstantBufferAlignment = 256;

} // namespace Vaelo::D3D12Value
