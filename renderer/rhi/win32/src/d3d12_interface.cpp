/*
 * Brings up the Direct3D 12 backend: a DXGI factory, then a device on the adapter that suits it
 * best by the rules of chooseD3D12Adapter. That function drives the adapter source below, which
 * tries adapters as candidates and keeps one; the D3D12Device constructor then takes over the kept
 * adapter and devices and builds the allocator, the empty ray tracing layouts, the capabilities
 * and the descriptor heaps on them. Constructors report failure by leaving their main reference
 * empty, which isValid() reads and the creating functions turn into a null result. The remaining
 * create methods wrap this device in a new object of the requested kind.
 */
#include "vaelo/d3d12_interface.h"

#include <optional>

#include "vaelo/d3d12_device_selection.h"

namespace Vaelo {

namespace {

// The adapters of a DXGI factory, each with the device made on it while it is a candidate.
class DxgiAdapterSource : public D3D12AdapterSource {
public:
    DxgiAdapterSource(IDXGIFactory4* factory, bool acceptsFirstDeviceInterface)
        : factory_(factory), acceptsFirstDeviceInterface_(acceptsFirstDeviceInterface) {}

    // Ends the walk with false when EnumAdapters1 fails, as it does for an index past the last
    // adapter. An adapter whose description cannot be read still counts as a candidate, with an
    // empty record.
    bool enumerate(std::uint32_t index, D3D12AdapterRecord& record) override {
        if (FAILED(factory_->EnumAdapters1(index, candidateAdapter_.put()))) {
            return false;
        }
        // Cleared first, so that a failed GetDesc1 does not leave the values of the adapter before
        // it.
        record = {};
        DXGI_ADAPTER_DESC1 desc = {};
        if (SUCCEEDED(candidateAdapter_->GetDesc1(&desc))) {
            // The description is a fixed array, so the scan stops at its end even when no
            // terminator is found. For "GPU" the zero stands at index 3 and the length is 3.
            std::size_t length = 0;
            while (length < std::size(desc.Description) && desc.Description[length] != 0) {
                ++length;
            }
            record.description.assign(reinterpret_cast<const char16_t*>(desc.Description), length);
            record.vendorId = desc.VendorId;
            record.dedicatedVideoMemory = desc.DedicatedVideoMemory;
            record.flags = desc.Flags;
        }
        return true;
    }

    // Needs the adapter set by enumerate(). Either way in leaves candidateDevice_ set for the
    // feature queries, but only the first also sets candidateDevice8_, which later decides whether
    // ray tracing is possible.
    bool createDevice(D3D12DeviceProbe& probe) override {
        // A system that offers no eighth interface does not run Direct3D 12, unless the
        // interface accepts the first (then the device runs without ray tracing).
        if (SUCCEEDED(D3D12CreateDevice(candidateAdapter_.get(), D3D_FEATURE_LEVEL_11_0,
                                        IID_PPV_ARGS(candidateDevice8_.put())))) {
            candidateDevice8_->QueryInterface(IID_PPV_ARGS(candidateDevice_.put()));
        } else if (!acceptsFirstDeviceInterface_ ||
                   FAILED(D3D12CreateDevice(candidateAdapter_.get(), D3D_FEATURE_LEVEL_11_0,
                                            IID_PPV_ARGS(candidateDevice_.put())))) {
            return false;
        }
        // This field is read as well as written: it passes in the highest model asked about, and
        // the runtime answers with that or a lower one. So the probe reports at most 6.0, and the
        // result code is stored beside it because a failed query says nothing about the model.
        D3D12_FEATURE_DATA_SHADER_MODEL shaderModel = {D3D_SHADER_MODEL_6_0};
        probe.shaderModelResult =
            candidateDevice_->CheckFeatureSupport(D3D12_FEATURE_SHADER_MODEL, &shaderModel, sizeof(shaderModel));
        probe.highestShaderModel = shaderModel.HighestShaderModel;
        // Zeroed, so a failed query reads as the tier for "not supported".
        D3D12_FEATURE_DATA_D3D12_OPTIONS2 options2 = {};
        probe.options2Answered =
            SUCCEEDED(candidateDevice_->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS2, &options2, sizeof(options2)));
        probe.programmableSamplePositionsTier = options2.ProgrammableSamplePositionsTier;
        D3D12_FEATURE_DATA_D3D12_OPTIONS5 options5 = {};
        // Without the eighth interface the query is skipped and options5 stays zero, so the ray
        // tracing tier reads as not supported.
        probe.options5Answered =
            candidateDevice8_ &&
            SUCCEEDED(candidateDevice_->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS5, &options5, sizeof(options5)));
        probe.raytracingTier = options5.RaytracingTier;
        return true;
    }

    // Lets go of the devices before the adapter they were made on.
    void discardCandidate() override {
        candidateDevice8_.reset();
        candidateDevice_.reset();
        candidateAdapter_.reset();
    }

    void keepCandidate() override {
        keptDevice = std::move(candidateDevice_);
        keptDevice8 = std::move(candidateDevice8_);
        keptAdapter = std::move(candidateAdapter_);
    }

    std::optional<std::uint64_t> keptDriverVersion() override {
        LARGE_INTEGER version = {};
        if (FAILED(keptAdapter->CheckInterfaceSupport(__uuidof(IDXGIDevice), &version))) {
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(version.QuadPart);
    }

    // Public so that the D3D12Device constructor can move them out once the choice is made.
    ComReference<IDXGIAdapter1> keptAdapter;
    ComReference<ID3D12Device> keptDevice;
    ComReference<ID3D12Device8> keptDevice8;

private:
    // Borrowed: the interface holds the factory, and the source lives only as long as the device
    // constructor runs.
    IDXGIFactory4* factory_;
    bool acceptsFirstDeviceInterface_;
    ComReference<IDXGIAdapter1> candidateAdapter_;
    ComReference<ID3D12Device> candidateDevice_;
    ComReference<ID3D12Device8> candidateDevice8_;
};

} // namespace

std::unique_ptr<RenderInterface> createD3D12Interface() {
    auto renderInterface = std::make_unique<D3D12Interface>();
    if (!renderInterface->isValid()) {
        return nullptr;
    }
    return renderInterface;
}

D3D12Interface::D3D12Interface() {
    const HRESULT result = CreateDXGIFactory2(0, IID_PPV_ARGS(dxgiFactory.put()));
    if (FAILED(result)) {
        printD3D12Failure("CreateDXGIFactory2", result);
        return;
    }
    capabilities.shaderFormat = RenderShaderFormat::DXIL;
}

bool D3D12Interface::isValid() const {
    return static_cast<bool>(dxgiFactory);
}

// A null result covers both a search that chose no adapter and a memory allocator that could not
// be made.
std::unique_ptr<RenderDevice> D3D12Interface::createDevice() {
    auto device = std::make_unique<D3D12Device>(this);
    if (!device->isValid()) {
        return nullptr;
    }
    return device;
}

const RenderInterfaceCapabilities& D3D12Interface::getCapabilities() const {
    return capabilities;
}

// Each early return leaves d3d empty, and d3d is set only once the allocator exists, so isValid()
// is true only for a device that can make resources.
D3D12Device::D3D12Device(D3D12Interface* renderInterface) : renderInterface(renderInterface) {
    if (!renderInterface->isValid()) {
        return;
    }
    DxgiAdapterSource source(renderInterface->dxgiFactory.get(), renderInterface->acceptsFirstDeviceInterface);
    const std::optional<D3D12AdapterChoice> choice = chooseD3D12Adapter(source);
    if (!choice) {
        return;
    }
    // Must run before the moves below, which take the device and adapter out of the source.
    const HRESULT result = D3D12MemoryAllocator::create(
        source.keptDevice.get(), source.keptAdapter.get(),
        D3D12MemoryFlag::DefaultPoolsNotZeroed | D3D12MemoryFlag::DontPreferSmallBuffersCommitted, allocator);
    if (FAILED(result)) {
        // Without memory nothing can be made: the device is not usable.
        printD3D12Failure("D3D12MA::CreateAllocator", result);
        return;
    }
    // Set before the layouts are made, because createPipelineLayout() calls CreateRootSignature
    // through d3d.
    d3d = std::move(source.keptDevice);
    d3d8 = std::move(source.keptDevice8);
    adapter = std::move(source.keptAdapter);
    shaderModel = choice->features.highestShaderModel;
    description = choice->description;

    // Each ray tracing pipeline names these two as its empty global and local root signatures.
    // Without ray tracing they stay null.
    if (choice->features.raytracing) {
        emptyGlobalPipelineLayout = createPipelineLayout(RenderPipelineLayoutDesc());
        RenderPipelineLayoutDesc localDesc;
        localDesc.isLocal = true;
        emptyLocalPipelineLayout = createPipelineLayout(localDesc);
    }
    capabilities = makeD3D12DeviceCapabilities(choice->features, description.dedicatedVideoMemory);

    viewHeapAllocator =
        std::make_unique<D3D12DescriptorHeapAllocator>(this, 65536, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    samplerHeapAllocator =
        std::make_unique<D3D12DescriptorHeapAllocator>(this, 1024, D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
    colorTargetHeapAllocator =
        std::make_unique<D3D12DescriptorHeapAllocator>(this, 16384, D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
    depthTargetHeapAllocator =
        std::make_unique<D3D12DescriptorHeapAllocator>(this, 16384, D3D12_DESCRIPTOR_HEAP_TYPE_DSV);
}

// The resets are spelled out so that the release order does not hang on the order in which the
// members are declared.
D3D12Device::~D3D12Device() {
    // Everything made on the Direct3D 12 device goes before the memory, the device and the
    // adapter: every heap, the render-target and depth-stencil heaps included.
    viewHeapAllocator.reset();
    samplerHeapAllocator.reset();
    colorTargetHeapAllocator.reset();
    depthTargetHeapAllocator.reset();
    emptyGlobalPipelineLayout.reset();
    emptyLocalPipelineLayout.reset();
    allocator.reset();
    d3d8.reset();
    d3d.reset();
    adapter.reset();
}

bool D3D12Device::isValid() const {
    return static_cast<bool>(d3d);
}

std::unique_ptr<RenderDescriptorSet> D3D12Device::createDescriptorSet(const RenderDescriptorSetDesc& desc) {
    return std::make_unique<D3D12DescriptorSet>(this, desc);
}

std::unique_ptr<RenderShader> D3D12Device::createShader(const void* data, std::uint64_t size,
                                                        const char* entryPointName, RenderShaderFormat format) {
    return std::make_unique<D3D12Shader>(this, data, size, entryPointName, format);
}

std::unique_ptr<RenderSampler> D3D12Device::createSampler(const RenderSamplerDesc& desc) {
    return std::make_unique<D3D12Sampler>(this, desc);
}

std::unique_ptr<RenderBuffer> D3D12Device::createBuffer(const RenderBufferDesc& desc) {
    return std::make_unique<D3D12Buffer>(this, nullptr, desc);
}

std::unique_ptr<RenderTexture> D3D12Device::createTexture(const RenderTextureDesc& desc) {
    return std::make_unique<D3D12Texture>(this, nullptr, desc);
}

std::unique_ptr<RenderAccelerationStructure>
D3D12Device::createAccelerationStructure(const RenderAccelerationStructureDesc& desc) {
    // The buffer is cast without a check, so it must be one made by this backend.
    return std::make_unique<D3D12AccelerationStructure>(this, static_cast<const D3D12Buffer*>(desc.buffer.ref), desc);
}

std::unique_ptr<RenderPool> D3D12Device::createPool(const RenderPoolDesc& desc) {
    return std::make_unique<D3D12Pool>(this, desc);
}

std::unique_ptr<RenderFramebuffer> D3D12Device::createFramebuffer(const RenderFramebufferDesc& desc) {
    return std::make_unique<D3D12Framebuffer>(this, desc);
}

const RenderDeviceCapabilities& D3D12Device::getCapabilities() const {
    return capabilities;
}

const RenderDeviceDescription& D3D12Device::getDescription() const {
    return description;
}

// Queries one sample count per call of the lambda. A failed query gives no value, while an
// unsupported count can succeed with zero quality levels; d3d12SampleCounts receives the two as
// different answers. Needs a valid device, as d3d is used directly.
RenderSampleCounts D3D12Device::getSampleCountsSupported(RenderFormat format) const {
    return d3d12SampleCounts([&](std::uint32_t sampleCount) -> std::optional<std::uint32_t> {
        D3D12_FEATURE_DATA_MULTISAMPLE_QUALITY_LEVELS levels = {};
        levels.Format = static_cast<DXGI_FORMAT>(renderFormatToDXGI(format));
        levels.SampleCount = sampleCount;
        levels.Flags = D3D12_MULTISAMPLE_QUALITY_LEVELS_FLAG_NONE;
        if (FAILED(d3d->CheckFeatureSupport(D3D12_FEATURE_MULTISAMPLE_QUALITY_LEVELS, &levels, sizeof(levels)))) {
            return std::nullopt;
        }
        return levels.NumQualityLevels;
    });
}

bool D3D12Device::firstOptionalQuery() {
    return false;
}

bool D3D12Device::secondOptionalQuery() {
    return false;
}

} // namespace Vaelo
