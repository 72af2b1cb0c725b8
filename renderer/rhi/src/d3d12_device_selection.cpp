/*
 * Chooses the D3D12 adapter to run on and turns what its device answered into engine-facing
 * features and capabilities. chooseD3D12Adapter walks a D3D12AdapterSource, passes each probed
 * device through d3d12DeviceFeatures and keeps the accepted one with the most dedicated video
 * memory. The source supplies records and probes and is told the fate of each candidate, so the
 * decision itself is made on plain values. makeD3D12DeviceCapabilities and d3d12SampleCounts work
 * separately, from the features and from a quality-level query.
 */
#include "vaelo/d3d12_device_selection.h"

#include <cstdio>

#include "platform/utf_conversion.h"
#include "vaelo/d3d12_values.h"

namespace Vaelo {

namespace {

// The adapter's name in UTF-8. A driver may report a name that is not well-formed UTF-16; the
// device is still usable, so each unpaired surrogate shows as U+FFFD instead of failing it.
std::string adapterName(const std::u16string& description) {
    std::u16string name = description;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char16_t unit = name[i];
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        // A high surrogate directly followed by a low one is a valid pair, so both units are
        // stepped over. Without the extra increment the low half would be met alone on the next
        // pass and replaced.
        if (high && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
            ++i;
        } else if (high || low) {
            name[i] = u'\uFFFD';
        }
    }
    return win32::utf16ToUtf8(name);
}

} // namespace

// Returns nullopt when the shader model query failed for a reason other than an invalid argument,
// which makes the caller pass over the adapter. The tier values count only when their options
// query was answered; otherwise the feature is reported as absent.
std::optional<D3D12DeviceFeatures> d3d12DeviceFeatures(const D3D12DeviceProbe& probe) {
    // A runtime older than the model asked answers E_INVALIDARG; such a device still works.
    if (probe.shaderModelResult < 0 && probe.shaderModelResult != D3D12Value::ErrorInvalidArgument) {
        return std::nullopt;
    }
    D3D12DeviceFeatures features;
    features.highestShaderModel = probe.highestShaderModel;
    features.sampleLocations = probe.options2Answered && probe.programmableSamplePositionsTier > 0;
    features.raytracing = probe.options5Answered && probe.raytracingTier >= D3D12Value::RaytracingTier1_0;
    features.raytracingStateUpdate = probe.options5Answered && probe.raytracingTier >= D3D12Value::RaytracingTier1_1;
    return features;
}

// Each enumerated candidate ends in exactly one call, discardCandidate or keepCandidate, and a
// later keepCandidate supersedes the earlier choice. Returns nullopt if no adapter passes.
std::optional<D3D12AdapterChoice> chooseD3D12Adapter(D3D12AdapterSource& source) {
    std::optional<D3D12AdapterChoice> kept;
    D3D12AdapterRecord record;
    for (std::uint32_t index = 0; source.enumerate(index, record); ++index) {
        if ((record.flags & (D3D12Value::AdapterFlagRemote | D3D12Value::AdapterFlagSoftware)) != 0) {
            source.discardCandidate();
            continue;
        }
        D3D12DeviceProbe probe;
        if (!source.createDevice(probe)) {
            source.discardCandidate();
            continue;
        }
        const std::optional<D3D12DeviceFeatures> features = d3d12DeviceFeatures(probe);
        // Among adapters with the same memory the first enumerated stays.
        if (!features || (kept && kept->description.dedicatedVideoMemory >= record.dedicatedVideoMemory)) {
            source.discardCandidate();
            continue;
        }
        // This must come before keptDriverVersion, which asks about the kept adapter and not the
        // current candidate.
        source.keepCandidate();
        // Starts from a fresh value, so a driver version from the previously kept adapter cannot
        // survive when the new one reports none.
        kept.emplace();
        kept->features = *features;
        kept->description.name = adapterName(record.description);
        kept->description.vendorId = record.vendorId;
        kept->description.dedicatedVideoMemory = record.dedicatedVideoMemory;
        if (const std::optional<std::uint64_t> driverVersion = source.keptDriverVersion()) {
            kept->description.driverVersion = *driverVersion;
        }
    }
    if (!kept) {
        std::fprintf(stderr, "Unable to create a D3D12 device with the required features.\n");
    }
    return kept;
}

RenderDeviceCapabilities makeD3D12DeviceCapabilities(const D3D12DeviceFeatures& features,
                                                     std::uint64_t dedicatedVideoMemory) {
    RenderDeviceCapabilities capabilities;
    capabilities.raytracing = features.raytracing;
    capabilities.raytracingStateUpdate = features.raytracingStateUpdate;
    capabilities.sampleLocations = features.sampleLocations;
    capabilities.descriptorIndexing = true;
    capabilities.scalarBlockLayout = true;
    capabilities.presentWait = true;
    capabilities.displayTiming = false;
    capabilities.maxTextureSize = 16384;
    // The comparison is strict: exactly 512 MiB (536870912 bytes) does not prefer HDR.
    capabilities.preferHDR = dedicatedVideoMemory > 512ull * 1024 * 1024;
    return capabilities;
}

RenderSampleCounts
d3d12SampleCounts(const std::function<std::optional<std::uint32_t>(std::uint32_t sampleCount)>& qualityLevels) {
    RenderSampleCounts counts = 0;
    // Sample counts are powers of two, so each count doubles as its own bit in the mask. If 1, 2
    // and 4 have quality levels and the rest do not, the result is 1 | 2 | 4 = 7. An unanswered
    // query and zero levels both leave the bit clear.
    for (std::uint32_t sampleCount = 1; sampleCount <= 64; sampleCount *= 2) {
        const std::optional<std::uint32_t> levels = qualityLevels(sampleCount);
        if (levels && *levels > 0) {
            counts |= sampleCount;
        }
    }
    return counts;
}

} // namespace Vaelo
