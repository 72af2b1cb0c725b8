/*
 * Builds the renderer's fixed set of compute and fullscreen pipelines from bytecode compiled into
 * the program. The render interface's shader format picks the DXIL or SPIR-V blob, a descriptor
 * set description and a push constant size give a pipeline layout, and both end up in a
 * ShaderRecord of the library. setupCommonShaders makes the samplers and the records that do not
 * depend on the sample count; setupMultisamplingShaders makes the rest, and can run again for
 * another count. The common set-up has to come first, because it creates the samplers that later
 * layouts use. Both read usesHDR to choose the colour format, so it must be set beforehand.
 */
#include "vaelo/shader_library.h"

#include <cstdint>
#include <initializer_list>
#include <limits>

#include "shaders/BicubicCS.h"
#include "shaders/BoxFilterCS.h"
#include "shaders/ComposePS.h"
#include "shaders/DebugVisualizationPS.h"
#include "shaders/FbChangesClearCS.h"
#include "shaders/FbChangesCompareCS.h"
#include "shaders/FbChangesCopyCS.h"
#include "shaders/FbChangesDrawColorPS.h"
#include "shaders/FbChangesDrawDepthPS.h"
#include "shaders/FbReinterpretCS.h"
#include "shaders/FbWriteColorCS.h"
#include "shaders/FbWriteDepthCS.h"
#include "shaders/FbWriteDepthMSCS.h"
#include "shaders/FullScreenVS.h"
#include "shaders/HistogramAverageCS.h"
#include "shaders/HistogramClearCS.h"
#include "shaders/HistogramSetCS.h"
#include "shaders/IdleCS.h"
#include "shaders/LuminanceHistogramCS.h"
#include "shaders/PostProcessPS.h"
#include "shaders/RSPModifyCS.h"
#include "shaders/RSPProcessCS.h"
#include "shaders/RSPSmoothNormalCS.h"
#include "shaders/RSPVertexTestZCS.h"
#include "shaders/RSPVertexTestZMSCS.h"
#include "shaders/RSPWorldCS.h"
#include "shaders/RtCopyColorToDepthMS2PS.h"
#include "shaders/RtCopyColorToDepthMS4PS.h"
#include "shaders/RtCopyColorToDepthMS8PS.h"
#include "shaders/RtCopyColorToDepthPS.h"
#include "shaders/RtCopyDepthToColorMS2PS.h"
#include "shaders/RtCopyDepthToColorMS4PS.h"
#include "shaders/RtCopyDepthToColorMS8PS.h"
#include "shaders/RtCopyDepthToColorPS.h"
#include "shaders/TextureCopyAverage2PS.h"
#include "shaders/TextureCopyAverage4PS.h"
#include "shaders/TextureCopyAverage8PS.h"
#include "shaders/TextureCopyPS.h"
#include "shaders/TextureDecodeCS.h"
#include "shaders/TextureFilterCS.h"
#include "shaders/VideoInterfacePS.h"
#include "shaders/VideoInterfacePixelScalingPS.h"
#include "vaelo/descriptor_sets.h"
#include "vaelo/render_target.h"
#include "vaelo/shader_records.h"

namespace Vaelo {

namespace {

// Both blobs of one built-in shader; the render interface's shader format picks one.
struct ShaderBytecode {
    const void* dxil = nullptr;
    // A size of zero means there is no blob in this format, which is what carriesShaderFormat
    // tests.
    std::uint64_t dxilSize = 0;
    const void* spirv = nullptr;
    std::uint64_t spirvSize = 0;
};

// Pastes the shader's name onto four suffixes, so FullScreenVS yields FullScreenVSBlobDXIL,
// FullScreenVSBlobDXILSize and the SPIR-V pair. The braces fill the struct by position, so this
// order must follow the order of its fields.
#define VAELO_BYTECODE(name)                                                                                           \
    ShaderBytecode {                                                                                                   \
        name##BlobDXIL, name##BlobDXILSize, name##BlobSPIRV, name##BlobSPIRVSize                                       \
    }

// A format with no blob of its own is handed no bytecode, and the device reports the failure.
std::unique_ptr<RenderShader> createShader(RenderDevice* device, RenderShaderFormat format,
                                           const ShaderBytecode& bytecode, const char* entryPoint) {
    switch (format) {
    case RenderShaderFormat::DXIL:
        return device->createShader(bytecode.dxil, bytecode.dxilSize, entryPoint, format);
    case RenderShaderFormat::SPIRV:
        return device->createShader(bytecode.spirv, bytecode.spirvSize, entryPoint, format);
    default:
        return device->createShader(nullptr, 0, entryPoint, format);
    }
}

// The shaders of one set-up routine: the fullscreen vertex shader every graphics record draws
// with lives until the routine ends; each pixel or compute shader only until its pipelines exist.
class ShaderFactory {
public:
    // The vertex shader is created from device_ and format_, which works because both are declared
    // before fullscreen_ and members are initialised in order of declaration.
    ShaderFactory(RenderInterface* renderInterface, RenderDevice* device)
        : device_(device), format_(renderInterface->getCapabilities().shaderFormat),
          fullscreen_(createShader(device, format_, VAELO_BYTECODE(FullScreenVS), "VSMain")) {}

    // Built-in compute shaders must name their entry point CSMain, and pixel shaders PSMain.
    std::unique_ptr<RenderShader> compute(const ShaderBytecode& bytecode) const {
        return createShader(device_, format_, bytecode, "CSMain");
    }
    std::unique_ptr<RenderShader> pixel(const ShaderBytecode& bytecode) const {
        return createShader(device_, format_, bytecode, "PSMain");
    }
    // The pointer is borrowed from the factory, so a pipeline description that holds it must be
    // used before the factory goes away.
    const RenderShader* fullscreen() const { return fullscreen_.get(); }
    RenderDevice* device() const { return device_; }

private:
    RenderDevice* device_;
    RenderShaderFormat format_;
    std::unique_ptr<RenderShader> fullscreen_;
};

// A pipeline layout description: push constants for one stage at binding 0, set 0 (none for
// size 0), then the sets in order. Each record creates its own layout object from it, even
// where records share the description.
class LayoutDescription {
public:
    // The stage matters only for push constants: with a size of zero it is not read, so callers
    // without constants may pass either flag.
    LayoutDescription(std::uint32_t pushConstantSize, RenderShaderStageFlags stage,
                      std::initializer_list<const RenderDescriptorSetBase*> sets) {
        builder_.begin();
        if (pushConstantSize > 0) {
            builder_.addPushConstant(0, 0, pushConstantSize, stage);
        }
        // A set's place in the list becomes its set index in the shader, so reordering a caller's
        // list breaks the shader's bindings.
        for (const RenderDescriptorSetBase* set : sets) {
            builder_.addDescriptorSet(*set);
        }
        builder_.end(false, false);
    }

    // Assigning here also drops the layout the record held before, as happens when a set-up
    // routine runs a second time.
    void createInto(RenderDevice* device, ShaderRecord& record) const {
        record.pipelineLayout = builder_.create(device);
    }

private:
    RenderPipelineLayoutBuilder builder_;
};

// The record's layout must already exist, since its pointer goes straight into the description;
// createInto therefore comes first.
void createComputePipeline(const ShaderFactory& shaders, ShaderRecord& record, const ShaderBytecode& bytecode) {
    const std::unique_ptr<RenderShader> shader = shaders.compute(bytecode);
    RenderComputePipelineDesc desc;
    desc.pipelineLayout = record.pipelineLayout.get();
    desc.computeShader = shader.get();
    record.pipeline = shaders.device()->createComputePipeline(desc);
}

// Blending of the records that draw over what is there: colour by source alpha, alpha kept as
// coverage.
constexpr RenderBlendDesc AlphaBlend = {true,
                                        RenderBlend::SRC_ALPHA,
                                        RenderBlend::INV_SRC_ALPHA,
                                        RenderBlendOperation::ADD,
                                        RenderBlend::ONE,
                                        RenderBlend::INV_SRC_ALPHA,
                                        RenderBlendOperation::ADD,
                                        0xF};
// Source times one plus destination times zero would be a plain overwrite even with blending on.
// The mask 0xF writes all four channels.
constexpr RenderBlendDesc NoBlend = {false,
                                     RenderBlend::ONE,
                                     RenderBlend::ZERO,
                                     RenderBlendOperation::ADD,
                                     RenderBlend::ONE,
                                     RenderBlend::ZERO,
                                     RenderBlendOperation::ADD,
                                     0xF};

// What differs between the library's fullscreen pipelines.
struct FullscreenTarget {
    // There is no usable default: each caller names a format before it builds a pipeline.
    RenderFormat colorFormat = RenderFormat::UNKNOWN;
    // Left alone for pipelines that draw to a single-sampled target, and set to the caller's value
    // for the others.
    RenderMultisampling multisampling;
    bool alphaBlend = false;
    // A D32 depth target written wherever the pixel shader does not discard.
    bool writesDepth = false;
};

// The layout is passed apart from the record so that a pipeline can be built against the layout of
// another record, as the multisampled depth copies do. The layout is not stored in the record
// here.
void createGraphicsPipeline(const ShaderFactory& shaders, ShaderRecord& record, const RenderPipelineLayout* layout,
                            const ShaderBytecode& bytecode, const FullscreenTarget& target) {
    const std::unique_ptr<RenderShader> pixelShader = shaders.pixel(bytecode);
    RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = layout;
    desc.vertexShader = shaders.fullscreen();
    desc.geometryShader = nullptr;
    desc.pixelShader = pixelShader.get();
    // ALWAYS lets the shader's depth replace whatever the target holds. Without a depth target the
    // test is disabled below, and NEVER has no effect.
    desc.depthFunction = target.writesDepth ? RenderComparisonFunction::ALWAYS : RenderComparisonFunction::NEVER;
    desc.multisampling = target.multisampling;
    desc.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_LIST;
    // Without culling, the winding of the fullscreen triangle does not matter.
    desc.cullMode = RenderCullMode::NONE;
    desc.renderTargetFormat[0] = target.colorFormat;
    // Every slot gets a defined state, although only slot 0 is drawn to.
    for (RenderBlendDesc& blend : desc.renderTargetBlend) {
        blend = NoBlend;
    }
    if (target.alphaBlend) {
        // With source alpha 0.25, colour becomes 0.25 of the source plus 0.75 of the destination.
        // Over a destination alpha of 0.5, alpha becomes 0.25 + 0.75 * 0.5 = 0.625.
        desc.renderTargetBlend[0] = AlphaBlend;
    }
    desc.renderTargetCount = 1;
    desc.logicOp = RenderLogicOperation::NOOP;
    // The depth format must match the depth buffers RenderTarget creates; UNKNOWN declares that no
    // depth target is attached.
    desc.depthTargetFormat = target.writesDepth ? RenderTarget::depthBufferFormat() : RenderFormat::UNKNOWN;
    desc.depthClipEnabled = false;
    desc.depthEnabled = target.writesDepth;
    desc.depthWriteEnabled = target.writesDepth;
    desc.logicOpEnabled = false;
    desc.alphaToCoverageEnabled = false;
    record.pipeline = shaders.device()->createGraphicsPipeline(desc);
}

// The usual case: the pipeline is built against the record's own layout, which must have been
// created already.
void createGraphicsPipeline(const ShaderFactory& shaders, ShaderRecord& record, const ShaderBytecode& bytecode,
                            const FullscreenTarget& target) {
    createGraphicsPipeline(shaders, record, record.pipelineLayout.get(), bytecode, target);
}

// Compute and pixel shaders by stage flag.
constexpr RenderShaderStageFlags Compute = RenderShaderStageFlag::COMPUTE;
constexpr RenderShaderStageFlags Pixel = RenderShaderStageFlag::PIXEL;

// The three multisampled shaders of one sample count.
struct MultisampleShaders {
    // All three are replaced together by selectMultisampleShaders, so they cannot come from
    // different sample counts.
    ShaderBytecode colorToDepth;
    ShaderBytecode depthToColor;
    ShaderBytecode textureCopy;
};

// None for a count the shaders were not built for: the library then runs single-sampled.
bool selectMultisampleShaders(std::uint32_t sampleCount, MultisampleShaders& shaders) {
    switch (sampleCount) {
    case 2:
        shaders = {VAELO_BYTECODE(RtCopyColorToDepthMS2PS), VAELO_BYTECODE(RtCopyDepthToColorMS2PS),
                   VAELO_BYTECODE(TextureCopyAverage2PS)};
        return true;
    case 4:
        shaders = {VAELO_BYTECODE(RtCopyColorToDepthMS4PS), VAELO_BYTECODE(RtCopyDepthToColorMS4PS),
                   VAELO_BYTECODE(TextureCopyAverage4PS)};
        return true;
    case 8:
        shaders = {VAELO_BYTECODE(RtCopyColorToDepthMS8PS), VAELO_BYTECODE(RtCopyDepthToColorMS8PS),
                   VAELO_BYTECODE(TextureCopyAverage8PS)};
        return true;
    default:
        // The shaders argument stays empty here, so the caller must look at the return value
        // before using it. A count of 1 ends up here, and so does 16.
        return false;
    }
}

} // namespace

// Fills all ten samplers of a set, with one filter for minification and magnification and one
// address mode pair for each. Samplers the set held before are replaced.
void createSamplerSet(RenderDevice* device, SamplerSet& samplers, RenderFilter filter, bool anisotropyEnabled) {
    using Mode = RenderTextureAddressMode;
    struct Member {
        // A pointer to a member of SamplerSet, so that one loop can assign to each named field. A
        // new address mode pair needs both a field there and a row in the table.
        std::unique_ptr<RenderSampler> SamplerSet::*sampler;
        Mode u;
        Mode v;
    };
    static constexpr Member Members[] = {
        {&SamplerSet::wrapWrap, Mode::WRAP, Mode::WRAP},
        {&SamplerSet::wrapMirror, Mode::WRAP, Mode::MIRROR},
        {&SamplerSet::wrapClamp, Mode::WRAP, Mode::CLAMP},
        {&SamplerSet::mirrorWrap, Mode::MIRROR, Mode::WRAP},
        {&SamplerSet::mirrorMirror, Mode::MIRROR, Mode::MIRROR},
        {&SamplerSet::mirrorClamp, Mode::MIRROR, Mode::CLAMP},
        {&SamplerSet::clampWrap, Mode::CLAMP, Mode::WRAP},
        {&SamplerSet::clampMirror, Mode::CLAMP, Mode::MIRROR},
        {&SamplerSet::clampClamp, Mode::CLAMP, Mode::CLAMP},
        {&SamplerSet::borderBorder, Mode::BORDER, Mode::BORDER},
    };
    for (const Member& member : Members) {
        RenderSamplerDesc desc;
        desc.minFilter = filter;
        desc.magFilter = filter;
        // Mip levels are blended linearly even in the nearest set; only the filtering within a
        // level follows the argument.
        desc.mipmapMode = RenderMipmapMode::LINEAR;
        desc.addressU = member.u;
        desc.addressV = member.v;
        desc.addressW = Mode::CLAMP;
        // The bias moves the choice towards the sharper level: a computed level of 2.0 is sampled
        // at 1.75.
        desc.mipLODBias = -0.25f;
        // The limit counts only when anisotropy is enabled, which setupCommonShaders does for the
        // linear set and not for the nearest one.
        desc.maxAnisotropy = 16;
        desc.anisotropyEnabled = anisotropyEnabled;
        // Not used while comparison is disabled on the next line.
        desc.comparisonFunc = RenderComparisonFunction::LESS_EQUAL;
        desc.comparisonEnabled = false;
        // Only the borderBorder sampler can show this colour; the other address modes never read
        // outside the texture's edge texels.
        desc.borderColor = RenderBorderColor::OPAQUE_BLACK;
        desc.minLOD = 0.0f;
        // The largest float leaves the mip range open, so the texture's own level count is the
        // limit.
        desc.maxLOD = std::numeric_limits<float>::max();
        desc.shaderVisibility = RenderShaderVisibility::ALL;
        samplers.*member.sampler = device->createSampler(desc);
    }
}

// Tells whether the built-in shaders include bytecode for a format, without needing a device.
// Formats other than DXIL and SPIR-V give false, just as createShader has no blob for them.
bool ShaderLibrary::carriesShaderFormat(RenderShaderFormat format) {
    // Every built-in shader is built the same way, so the first one speaks for all of them.
    const ShaderBytecode bytecode = VAELO_BYTECODE(FullScreenVS);
    switch (format) {
    case RenderShaderFormat::DXIL:
        return bytecode.dxilSize > 0;
    case RenderShaderFormat::SPIRV:
        return bytecode.spirvSize > 0;
    default:
        return false;
    }
}

// Needs usesHDR to be final, since the textureCopy pipeline takes its colour format from it. The
// factory lives to the end of the routine, which keeps the vertex shader alive for every graphics
// pipeline below.
void ShaderLibrary::setupCommonShaders(RenderInterface* renderInterface, RenderDevice* device) {
    const ShaderFactory shaders(renderInterface, device);
    // Layouts embed the samplers, so both sets exist before the first layout.
    createSamplerSet(device, nearestSamplers, RenderFilter::NEAREST, false);
    createSamplerSet(device, linearSamplers, RenderFilter::LINEAR, true);

    // The layout goes into the record first because createComputePipeline reads it back from
    // there. The graphics helper below depends on the same order.
    const auto compute = [&](ShaderRecord& record, const LayoutDescription& layout, const ShaderBytecode& bytecode) {
        layout.createInto(device, record);
        createComputePipeline(shaders, record, bytecode);
    };
    const auto graphics = [&](ShaderRecord& record, const LayoutDescription& layout, const ShaderBytecode& bytecode,
                              const FullscreenTarget& target) {
        layout.createInto(device, record);
        createGraphicsPipeline(shaders, record, bytecode, target);
    };

    {
        // The sets in this routine are built with a null device, as they serve only to describe
        // the layout. Those that also take the library come after the samplers for the reason
        // given above.
        const BicubicDescriptorSet set(nullptr, *this);
        compute(bicubic, LayoutDescription(sizeof(BicubicCB), Compute, {&set}), VAELO_BYTECODE(BicubicCS));
    }
    {
        const BoxFilterDescriptorSet set(nullptr);
        compute(boxFilter, LayoutDescription(sizeof(BoxFilterCB), Compute, {&set}), VAELO_BYTECODE(BoxFilterCS));
    }
    {
        const ComposeDescriptorSet set(nullptr, *this);
        FullscreenTarget target;
        // Compose blends into a floating-point target, so its pipeline fits only targets of this
        // exact format, whatever usesHDR says.
        target.colorFormat = RenderFormat::R32G32B32A32_FLOAT;
        target.alphaBlend = true;
        graphics(compose, LayoutDescription(0, Pixel, {&set}), VAELO_BYTECODE(ComposePS), target);
    }
    // This shader has neither push constants nor descriptor sets, so its layout is empty.
    compute(idle, LayoutDescription(0, Compute, {}), VAELO_BYTECODE(IdleCS));
    {
        const FramebufferChangeCountSet set(nullptr);
        compute(fbChangesClear, LayoutDescription(0, Compute, {&set}), VAELO_BYTECODE(FbChangesClearCS));
    }
    {
        const FramebufferChangeInputSet input(nullptr);
        const FramebufferChangeOutputSet output(nullptr);
        // Both shaders see the input as set 0 and the output as set 1. The description is shared,
        // but each record still gets a layout object of its own.
        const LayoutDescription layout(sizeof(FbCommonCB), Compute, {&input, &output});
        compute(fbChangesCompare, layout, VAELO_BYTECODE(FbChangesCompareCS));
        compute(fbChangesCopy, layout, VAELO_BYTECODE(FbChangesCopyCS));
    }
    {
        const FbReinterpretDescriptorSet set(nullptr);
        compute(fbReinterpret, LayoutDescription(sizeof(FbReinterpretCB), Compute, {&set}),
                VAELO_BYTECODE(FbReinterpretCS));
    }
    {
        const FramebufferWriteOutputSet output(nullptr);
        const FramebufferWriteInputSet input(nullptr);
        // The order is the reverse of the change shaders above: here the output is set 0 and the
        // input set 1.
        const LayoutDescription layout(sizeof(FbCommonCB), Compute, {&output, &input});
        compute(fbWriteColor, layout, VAELO_BYTECODE(FbWriteColorCS));
        compute(fbWriteDepth, layout, VAELO_BYTECODE(FbWriteDepthCS));
        // The multisampled depth write is built here, whatever the sample count, because a compute
        // pipeline's description carries no sample count.
        compute(fbWriteDepthMS, layout, VAELO_BYTECODE(FbWriteDepthMSCS));
    }
    {
        const TextureFilterDescriptorSet set(nullptr, *this);
        compute(textureFilter, LayoutDescription(sizeof(TextureCB), Compute, {&set}), VAELO_BYTECODE(TextureFilterCS));
    }
    {
        const HistogramAverageDescriptorSet set(nullptr);
        compute(histogramAverage, LayoutDescription(sizeof(HistogramAverageCB), Compute, {&set}),
                VAELO_BYTECODE(HistogramAverageCS));
    }
    {
        const HistogramClearDescriptorSet set(nullptr);
        compute(histogramClear, LayoutDescription(0, Compute, {&set}), VAELO_BYTECODE(HistogramClearCS));
    }
    {
        const HistogramSetDescriptorSet set(nullptr);
        compute(histogramSet, LayoutDescription(sizeof(HistogramSetCB), Compute, {&set}),
                VAELO_BYTECODE(HistogramSetCS));
    }
    {
        const LuminanceHistogramDescriptorSet set(nullptr);
        compute(luminanceHistogram, LayoutDescription(sizeof(LuminanceHistogramCB), Compute, {&set}),
                VAELO_BYTECODE(LuminanceHistogramCS));
    }
    {
        const RSPModifyDescriptorSet set(nullptr);
        compute(rspModify, LayoutDescription(sizeof(RSPModifyCB), Compute, {&set}), VAELO_BYTECODE(RSPModifyCS));
    }
    {
        const RSPProcessDescriptorSet set(nullptr);
        compute(rspProcess, LayoutDescription(sizeof(RSPProcessCB), Compute, {&set}), VAELO_BYTECODE(RSPProcessCS));
    }
    {
        const RSPSmoothNormalDescriptorSet set(nullptr);
        compute(rspSmoothNormal, LayoutDescription(sizeof(RSPSmoothNormalCB), Compute, {&set}),
                VAELO_BYTECODE(RSPSmoothNormalCS));
    }
    {
        const RSPWorldDescriptorSet set(nullptr);
        compute(rspWorld, LayoutDescription(sizeof(RSPWorldCB), Compute, {&set}), VAELO_BYTECODE(RSPWorldCS));
    }
    {
        const TextureInputSet set(nullptr);
        FullscreenTarget target;
        // A pipeline's colour format has to match its target, so switching usesHDR later makes
        // this pipeline unfit until the set-up runs again.
        target.colorFormat = RenderTarget::colorBufferFormat(usesHDR);
        graphics(textureCopy, LayoutDescription(sizeof(TextureCopyCB), Pixel, {&set}), VAELO_BYTECODE(TextureCopyPS),
                 target);
    }
    {
        const TextureDecodeDescriptorSet set(nullptr);
        compute(textureDecode, LayoutDescription(sizeof(TextureDecodeCB), Compute, {&set}),
                VAELO_BYTECODE(TextureDecodeCS));
    }
    {
        // The video-interface records differ only in the sampler their layouts fix.
        const ScreenDescriptorSet nearestSet(nullptr, nearestSamplers.borderBorder.get());
        // Both sets use the border sampler, so coordinates outside the image give opaque black
        // rather than stretched edge pixels.
        const ScreenDescriptorSet linearSet(nullptr, linearSamplers.borderBorder.get());
        FullscreenTarget target;
        target.colorFormat = RenderFormat::B8G8R8A8_UNORM;
        graphics(videoInterfaceNearest, LayoutDescription(sizeof(VideoInterfaceCB), Pixel, {&nearestSet}),
                 VAELO_BYTECODE(VideoInterfacePS), target);
        // Pixel scaling is built from the linear description too, so its shader samples with the
        // linear sampler.
        const LayoutDescription linearLayout(sizeof(VideoInterfaceCB), Pixel, {&linearSet});
        graphics(videoInterfaceLinear, linearLayout, VAELO_BYTECODE(VideoInterfacePS), target);
        graphics(videoInterfacePixelScaling, linearLayout, VAELO_BYTECODE(VideoInterfacePixelScalingPS), target);
    }
}

// Builds the records that depend on the sample count, and can be called again when it changes.
// With a count other than 2, 4 or 8 the rtCopy MS records keep a layout but have no pipeline, and
// textureCopyMS has neither, so users must check before binding them.
void ShaderLibrary::setupMultisamplingShaders(RenderInterface* renderInterface, RenderDevice* device,
                                              const RenderMultisampling& multisampling) {
    // Passed on to the framebuffer renderer's descriptor set below, whose description takes ray
    // tracing support into account.
    const bool raytracing = device->getCapabilities().raytracing;
    const ShaderFactory shaders(renderInterface, device);
    MultisampleShaders multisampled;
    // The flag is true for any count without shaders of its own. multisampled may be read only
    // where it is false.
    const bool singleSample = !selectMultisampleShaders(multisampling.sampleCount, multisampled);
    if (singleSample) {
        // Pipelines made for an earlier sample count go before the layouts they were made
        // against are replaced, and none is left for a user to take.
        rtCopyDepthToColorMS.pipeline.reset();
        rtCopyColorToDepthMS.pipeline.reset();
        textureCopyMS.pipeline.reset();
        // This layout goes as well, because it is created again only in the multisampled case at
        // the end. The other two MS records get new layouts on every run.
        textureCopyMS.pipelineLayout.reset();
    }

    const RenderFormat colorFormat = RenderTarget::colorBufferFormat(usesHDR);
    // The five targets are copied from one another, so format and multisampling have to be set on
    // color before the copies that should inherit them are made.
    FullscreenTarget color;
    color.colorFormat = colorFormat;
    color.multisampling = multisampling;
    FullscreenTarget colorAndDepth = color;
    colorAndDepth.writesDepth = true;
    // Starts from a fresh target instead of a copy of color, so it keeps the default multisampling
    // and not the caller's.
    FullscreenTarget oneSampleColor;
    oneSampleColor.colorFormat = colorFormat;
    FullscreenTarget oneSampleColorAndDepth = oneSampleColor;
    oneSampleColorAndDepth.writesDepth = true;
    FullscreenTarget blended = color;
    blended.alphaBlend = true;

    {
        const FbChangesDrawDescriptorSet set(nullptr);
        const LayoutDescription layout(sizeof(FbChangesDrawCommonCB), Pixel, {&set});
        // Each record gets its own layout from the one description, and both layouts exist before
        // the pipelines that point to them.
        layout.createInto(device, fbChangesDrawColor);
        layout.createInto(device, fbChangesDrawDepth);
        createGraphicsPipeline(shaders, fbChangesDrawColor, VAELO_BYTECODE(FbChangesDrawColorPS), color);
        // Drawing depth needs a depth target next to the colour target, so the two pipelines
        // cannot be used with the same attachments.
        createGraphicsPipeline(shaders, fbChangesDrawDepth, VAELO_BYTECODE(FbChangesDrawDepthPS), colorAndDepth);
    }
    {
        const RenderTargetCopyDescriptorSet set(nullptr);
        const LayoutDescription layout(sizeof(RenderTargetCopyCB), Pixel, {&set});
        // All four records get a layout even in the single-sampled case, when two of them have no
        // pipeline to go with it.
        for (ShaderRecord* record :
             {&rtCopyDepthToColor, &rtCopyDepthToColorMS, &rtCopyColorToDepth, &rtCopyColorToDepthMS}) {
            layout.createInto(device, *record);
        }
        // Writes depth values out as colour into a single-sampled target, while the MS pipeline
        // below draws at the caller's sample count.
        createGraphicsPipeline(shaders, rtCopyDepthToColor, VAELO_BYTECODE(RtCopyDepthToColorPS), oneSampleColor);
        if (!singleSample) {
            // The pipeline is built against the layout of the single-sampled record, not that of
            // its own. Both come from the same description, which is what makes binding through
            // either layout equivalent; giving one record a different description would break
            // that.
            createGraphicsPipeline(shaders, rtCopyDepthToColorMS, rtCopyDepthToColor.pipelineLayout.get(),
                                   multisampled.depthToColor, color);
        }
        createGraphicsPipeline(shaders, rtCopyColorToDepth, VAELO_BYTECODE(RtCopyColorToDepthPS),
                               oneSampleColorAndDepth);
        if (!singleSample) {
            // Same arrangement as for the copy in the other direction: the layout belongs to
            // rtCopyColorToDepth and the pipeline to the MS record.
            createGraphicsPipeline(shaders, rtCopyColorToDepthMS, rtCopyColorToDepth.pipelineLayout.get(),
                                   multisampled.colorToDepth, colorAndDepth);
        }
    }
    {
        // Takes the library as well, so the samplers from setupCommonShaders must exist by now.
        const PostProcessDescriptorSet set(nullptr, *this);
        LayoutDescription(0, Pixel, {&set}).createInto(device, postProcess);
        // Draws over what the target already holds, at its sample count, hence the blended target.
        createGraphicsPipeline(shaders, postProcess, VAELO_BYTECODE(PostProcessPS), blended);
    }
    {
        const FramebufferRendererDescriptorSet framebufferRenderer(nullptr, *this, raytracing);
        // The array's length follows the device's capabilities, so the layout can differ between
        // devices. Code that binds texture arrays to this pipeline has to use the same length.
        const TextureArrayDescriptorSet textures(nullptr, 0, textureArrayLength(device->getCapabilities()));
        const FramebufferDescriptorSet framebuffer(nullptr);
        // The texture array description appears twice on purpose: it fills set 1 and set 2, which
        // hold separate arrays of the same shape. The framebuffer renderer is set 0 and the
        // framebuffer set 3.
        LayoutDescription(0, Pixel, {&framebufferRenderer, &textures, &textures, &framebuffer})
            .createInto(device, debugVisualization);
        createGraphicsPipeline(shaders, debugVisualization, VAELO_BYTECODE(DebugVisualizationPS), blended);
    }
    {
        const RSPVertexTestZDescriptorSet set(nullptr);
        const FramebufferDescriptorSet framebuffer(nullptr);
        // The shader's own resources are set 0 and the framebuffer is set 1, for both variants.
        const LayoutDescription layout(sizeof(RSPVertexTestZCB), Compute, {&set, &framebuffer});
        layout.createInto(device, rspVertexTestZ);
        layout.createInto(device, rspVertexTestZMS);
        createComputePipeline(shaders, rspVertexTestZ, VAELO_BYTECODE(RSPVertexTestZCS));
        // Built even in the single-sampled case, so whoever dispatches has to pick the variant
        // that matches the depth buffer.
        createComputePipeline(shaders, rspVertexTestZMS, VAELO_BYTECODE(RSPVertexTestZMSCS));
    }
    // Left out in the single-sampled case, where the record was emptied at the top of the routine
    // and stays so.
    if (!singleSample) {
        const TextureInputSet set(nullptr);
        LayoutDescription(sizeof(TextureCopyCB), Pixel, {&set}).createInto(device, textureCopyMS);
        // The target has one sample although the record is the multisampled one: the shader
        // averages the samples of its input, and the result goes to an ordinary colour buffer.
        createGraphicsPipeline(shaders, textureCopyMS, multisampled.textureCopy, oneSampleColor);
    }
}

} // namespace Vaelo
