/*
 * Prepares the general raster pipelines, whose shaders take their parameters at draw time, on
 * background threads, and three dither-noise pipelines on the constructing thread. Creation
 * records are dealt out to groups, one thread per group, and the other groups hold back until
 * group 0 has attempted pipeline 0. The records point at shaders owned by the object, so these
 * stay alive until the threads are joined. waitForPipelineCreation does the joining and must run
 * before the general pipelines are read; the destructor calls it too.
 */
#include "vaelo/raster_shader_uber.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>

#include "shaders/RasterDitherNoiseAddPS.h"
#include "shaders/RasterDitherNoiseSubNegativePS.h"
#include "shaders/RasterDitherNoiseSubPS.h"
#include "shaders/RasterUberIndexedMSPS.h"
#include "shaders/RasterUberIndexedPS.h"
#include "shaders/RasterUberMSPS.h"
#include "shaders/RasterUberPS.h"
#include "shaders/RasterUberVS.h"
#include "vaelo/descriptor_sets.h"
#include "vaelo/shader_library.h"

namespace Vaelo {

namespace {

// The blob of one shader in the interface's format.
struct Blob {
    const void* code = nullptr;
    std::uint64_t size = 0;
};

// Any format that is not DXIL selects the SPIR-V blob, so other formats have to be turned away
// before this is used.
#define VAELO_RASTER_BLOB(name, format)                                                                                \
    ((format) == RenderShaderFormat::DXIL ? Blob{name##BlobDXIL, name##BlobDXILSize}                                   \
                                          : Blob{name##BlobSPIRV, name##BlobSPIRVSize})

std::unique_ptr<RenderShader> createPixelShader(RenderDevice* device, RenderShaderFormat format, const Blob& blob) {
    return device->createShader(blob.code, blob.size, "PSMain", format);
}

} // namespace

RasterShaderUber::RasterShaderUber(RenderDevice* device, RenderShaderFormat shaderFormat,
                                   const RenderMultisampling& multisampling, const ShaderLibrary& library,
                                   std::uint32_t threadCount) {
    // Leaving here starts no threads and creates no layout, shaders or pipelines.
    if (shaderFormat != RenderShaderFormat::DXIL && shaderFormat != RenderShaderFormat::SPIRV) {
        return;
    }
    const Blob vertexBlob = VAELO_RASTER_BLOB(RasterUberVS, shaderFormat);
    // The pixel shader declares as many textures as the device's texture arrays hold.
    const bool multisampled = multisampling.sampleCount >= 2;
    Blob pixelBlob;
    if (textureArrayLength(device->getCapabilities()) == TextureArrayLengthIndexed) {
        pixelBlob = multisampled ? VAELO_RASTER_BLOB(RasterUberIndexedMSPS, shaderFormat)
                                 : VAELO_RASTER_BLOB(RasterUberIndexedPS, shaderFormat);
    } else {
        pixelBlob = multisampled ? VAELO_RASTER_BLOB(RasterUberMSPS, shaderFormat)
                                 : VAELO_RASTER_BLOB(RasterUberPS, shaderFormat);
    }
    vertexShader = device->createShader(vertexBlob.code, vertexBlob.size, "VSMain", shaderFormat);
    pixelShader = createPixelShader(device, shaderFormat, pixelBlob);
    pipelineLayout = createRasterPipelineLayout(device, library);

    RasterPipelineCreation creation;
    creation.device = device;
    creation.pipelineLayout = pipelineLayout.get();
    creation.vertexShader = vertexShader.get();
    creation.pixelShader = pixelShader.get();
    creation.options.alphaBlend = true;
    creation.options.culling = false;
    creation.options.NoN = true;
    creation.options.usesHDR = library.usesHDR;
    creation.multisampling = multisampling;

    // Records go round the groups in index order, so group 0 starts with pipeline 0.
    const std::uint32_t groupCount = std::min(std::max(threadCount, 1u), PipelineCount);
    pipelineCreationGroups.resize(groupCount);
    for (std::uint32_t j = 0; j < PipelineCount; ++j) {
        // The three low bits of j are the three varying options: j = 5 sets zCmp and cvgAdd but
        // not zUpd. With 3 groups that record goes to group 5 % 3 = 2.
        creation.options.zCmp = (j & 1u) != 0;
        creation.options.zUpd = (j & 2u) != 0;
        creation.options.cvgAdd = (j & 4u) != 0;
        // The record is copied, so reusing creation for the next state, and later for the noise
        // pipelines, does not disturb what the threads read.
        pipelineCreationGroups[j % groupCount].push_back(creation);
    }

    pipelineThreads.reserve(groupCount);
    // When a constructor throws, the object's destructor does not run, so the join it would have
    // made must happen here.
    try {
        for (std::uint32_t g = 0; g < groupCount; ++g) {
            pipelineThreads.emplace_back(&RasterShaderUber::pipelineThreadProc, this, g);
        }
    } catch (...) {
        // Threads already started would end the program when destroyed unjoined; group 0 was
        // started first, so none of them waits for a pipeline 0 that nobody makes.
        waitForPipelineCreation();
        throw;
    }

    // The three dither-noise pipelines draw over the finished colour on the same layout and
    // vertex input: colour blended one to one, alpha kept, no depth.
    creation.options = {};
    creation.options.NoN = true;
    creation.options.usesHDR = library.usesHDR;
    struct NoisePipeline {
        // A pointer to member lets the loop below store each pipeline in its own field.
        std::unique_ptr<RenderPipeline> RasterShaderUber::*pipeline;
        Blob blob;
        RenderBlendOperation operation;
    };
    const NoisePipeline noisePipelines[] = {
        {&RasterShaderUber::postBlendDitherNoiseAddPipeline, VAELO_RASTER_BLOB(RasterDitherNoiseAddPS, shaderFormat),
         RenderBlendOperation::ADD},
        {&RasterShaderUber::postBlendDitherNoiseSubPipeline, VAELO_RASTER_BLOB(RasterDitherNoiseSubPS, shaderFormat),
         RenderBlendOperation::REV_SUBTRACT},
        {&RasterShaderUber::postBlendDitherNoiseSubNegativePipeline,
         VAELO_RASTER_BLOB(RasterDitherNoiseSubNegativePS, shaderFormat), RenderBlendOperation::REV_SUBTRACT},
    };
    for (const NoisePipeline& noise : noisePipelines) {
        // This shader lives for one pass of the loop, long enough for its pipeline to be created.
        const std::unique_ptr<RenderShader> noiseShader = createPixelShader(device, shaderFormat, noise.blob);
        creation.pixelShader = noiseShader.get();
        RenderGraphicsPipelineDesc desc = rasterPipelineDesc(creation);
        desc.depthFunction = RenderComparisonFunction::NEVER;
        desc.depthClipEnabled = false;
        desc.depthEnabled = false;
        desc.depthWriteEnabled = false;
        // REV_SUBTRACT takes the source from the target: noise of 0.1 over 0.5 leaves 0.4, where
        // ADD gives 0.6.
        desc.renderTargetBlend[0] = {true,
                                     RenderBlend::ONE,
                                     RenderBlend::ONE,
                                     noise.operation,
                                     RenderBlend::ZERO,
                                     RenderBlend::ONE,
                                     RenderBlendOperation::ADD,
                                     0xF};
        this->*noise.pipeline = device->createGraphicsPipeline(desc);
    }
}

// Joining can throw, and an exception may not leave a destructor. Catching it here gets the reason
// printed before the program ends.
RasterShaderUber::~RasterShaderUber() {
    try {
        waitForPipelineCreation();
    } catch (const std::exception& exception) {
        std::fprintf(stderr, "Failed to join the ubershader's pipeline threads: %s\n", exception.what());
        std::abort();
    }
}

// Can be called repeatedly, since later calls return at the flag. Calls must not overlap, because
// a thread can be joined only once. After the join, the finished pipelines can be read without a
// lock.
void RasterShaderUber::waitForPipelineCreation() {
    if (pipelinesCreated) {
        return;
    }
    for (std::thread& thread : pipelineThreads) {
        thread.join();
    }
    pipelineThreads.clear();
    // The records hold plain pointers to the two shaders, so they are dropped before the shaders
    // are released. The pipeline layout is kept.
    for (std::vector<RasterPipelineCreation>& group : pipelineCreationGroups) {
        group.clear();
    }
    vertexShader.reset();
    pixelShader.reset();
    // Set last, so a join that throws does not leave the work marked as done.
    pipelinesCreated = true;
}

// Builds one group's pipelines in order. Waiting on a flag rather than on the signal alone means a
// thread that arrives after the notification goes straight on.
void RasterShaderUber::pipelineThreadProc(std::uint32_t groupIndex) {
    if (groupIndex != 0) {
        std::unique_lock lock(firstPipelineMutex);
        firstPipelineCreated.wait(lock, [this] { return firstPipelineAttempted; });
    }
    for (const RasterPipelineCreation& creation : pipelineCreationGroups[groupIndex]) {
        const RasterPipelineOptions& options = creation.options;
        const std::uint32_t index = pipelineStateIndex(options.zCmp, options.zUpd, options.cvgAdd);
        if (index != 0) {
            // No lock is taken because each combination of options belongs to a single group, so
            // threads write to different slots.
            pipelines[index] = createRasterPipeline(creation);
            continue;
        }
        std::unique_ptr<RenderPipeline> first = createRasterPipeline(creation);
        {
            std::lock_guard lock(firstPipelineMutex);
            pipelines[0] = std::move(first);
            // The flag records the attempt and not its success, so a null pipeline 0 still
            // releases the waiting groups. Setting it under the mutex keeps a waiter from missing
            // the change between its test and its sleep.
            firstPipelineAttempted = true;
        }
        firstPipelineCreated.notify_all();
    }
}

} // namespace Vaelo
