#pragma once

// The decisions of Direct3D 12 device creation, over plain records of what DXGI and the device
// report: which adapter to use, what the device can do and which sample counts a format takes.
// The Windows device feeds them the machine's answers; tests feed them made-up machines.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "vaelo/render_types.h"

namespace Vaelo {

// What DXGI reports about one adapter.
struct D3D12AdapterRecord {
    // UTF-16, as DXGI gives it.
    std::u16string description;
    std::uint32_t vendorId = 0;
    std::uint64_t dedicatedVideoMemory = 0;
    // DXGI_ADAPTER_FLAG bits.
    std::uint32_t flags = 0;
};

// What a device made on an adapter answers to the feature queries.
struct D3D12DeviceProbe {
    // The HRESULT of the shader-model query, and the model it left in its record.
    std::int32_t shaderModelResult = 0;
    std::uint32_t highestShaderModel = 0;
    bool options2Answered = false;
    std::uint32_t programmableSamplePositionsTier = 0;
    bool options5Answered = false;
    std::uint32_t raytracingTier = 0;
};

// What the chosen device supports.
struct D3D12DeviceFeatures {
    std::uint32_t highestShaderModel = 0;
    bool sampleLocations = false;
    bool raytracing = false;
    bool raytracingStateUpdate = false;
};

// The calls adapter choice makes. The source holds at most two adapters with their devices:
// the candidate last enumerated and the one kept so far.
class D3D12AdapterSource {
public:
    virtual ~D3D12AdapterSource() = default;
    // Makes adapter `index` the candidate and fills its record; false when there is no such
    // adapter (the enumeration ends).
    virtual bool enumerate(std::uint32_t index, D3D12AdapterRecord& record) = 0;
    // Creates the candidate's device at feature level 11_0 and answers the feature queries;
    // false when the device cannot be made.
    virtual bool createDevice(D3D12DeviceProbe& probe) = 0;
    // Releases the candidate and its device, if any.
    virtual void discardCandidate() = 0;
    // Releases what was kept so far and keeps the candidate with its device.
    virtual void keepCandidate() = 0;
    // The user-mode driver version of the kept adapter; none when the adapter does not say.
    virtual std::optional<std::uint64_t> keptDriverVersion() = 0;
};

struct D3D12AdapterChoice {
    D3D12DeviceFeatures features;
    // Name (UTF-8), vendor, driver version and dedicated memory of the kept adapter.
    RenderDeviceDescription description;
};

// The features a probe shows, or none when the shader-model query failed for a reason other
// than a runtime that does not know the model asked (E_INVALIDARG).
std::optional<D3D12DeviceFeatures> d3d12DeviceFeatures(const D3D12DeviceProbe& probe);

// Walks the adapters in enumeration order and keeps the hardware adapter with the most
// dedicated video memory that takes feature level 11_0 (the first among equals); remote and
// software adapters are passed over. None, after the reason on the error stream, when no
// adapter qualifies. Throws win32::Utf8ConversionException when the kept adapter's name is not
// valid UTF-16.
std::optional<D3D12AdapterChoice> chooseD3D12Adapter(D3D12AdapterSource& source);

// What the renderer may rely on with the chosen device: descriptor indexing, scalar block
// layout and present waits always, no display timing, textures up to 16384 texels a side, and
// HDR targets preferred above 512 MiB of dedicated video memory.
RenderDeviceCapabilities makeD3D12DeviceCapabilities(const D3D12DeviceFeatures& features,
                                                     std::uint64_t dedicatedVideoMemory);

// The sample counts 1 to 64 for which `qualityLevels(count)` answers at least one quality
// level (none when the query fails).
RenderSampleCounts
d3d12SampleCounts(const std::function<std::optional<std::uint32_t>(std::uint32_t sampleCount)>& qualityLevels);

} // namespace Vaelo
