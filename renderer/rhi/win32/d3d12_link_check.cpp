// Makes every object the Direct3D 12 back end offers but the swap chain (which needs a window),
// writes every kind of descriptor, prepares ray-tracing builds and tables where the device has
// ray tracing, and records, runs and waits for a command list (nothing that would need real
// shaders or scratch memory), so that linking this program proves the back end links against
// the Windows libraries. Run on a
// Windows machine it also prints what the device reports; it exits 1 without a device.

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>

#include "vaelo/render_device.h"

// Goes through the render interface in dependency order within one function: interface, device,
// buffers and textures, the descriptor set that points at them, pipelines, then recording and
// submission. One descriptor-set description feeds the set and both pipeline layouts, and one
// upload buffer serves as constant, formatted, vertex, index and mesh data, so sizes and indices
// in distant statements have to agree. The objects are locals that are destroyed in reverse order,
// which leaves the device and then the interface until last. Failure of those two ends the program
// with 1; the pointers made after them are used without a check.
int main() {
    using namespace Vaelo;
    const std::unique_ptr<RenderInterface> renderInterface = createD3D12Interface();
    if (!renderInterface) {
        return 1;
    }
    const std::unique_ptr<RenderDevice> device = renderInterface->createDevice();
    if (!device) {
        return 1;
    }
    const RenderDeviceDescription& description = device->getDescription();
    // The casts make the arguments match the ll formats whatever the fields' own types are. The
    // sample counts come back as a bit mask, so support for 4x is one bit test.
    std::printf("%s vendor 0x%X driver 0x%llX memory %llu, 4x MSAA %s\n", description.name.c_str(),
                description.vendorId, static_cast<unsigned long long>(description.driverVersion),
                static_cast<unsigned long long>(description.dedicatedVideoMemory),
                (device->getSampleCountsSupported(RenderFormat::R8G8B8A8_UNORM) & COUNT_4) != 0 ? "yes" : "no");

    // The pool and the buffer placed in it both name the UPLOAD heap type, which is what lets the
    // CPU map the buffer below.
    RenderPoolDesc poolDesc;
    poolDesc.heapType = RenderHeapType::UPLOAD;
    poolDesc.allowOnlyBuffers = true;
    const std::unique_ptr<RenderPool> pool = device->createPool(poolDesc);
    RenderBufferDesc bufferDesc;
    bufferDesc.size = 4096;
    bufferDesc.heapType = RenderHeapType::UPLOAD;
    // The two flags match the two descriptors written for this buffer later: the constant buffer
    // at index 0 and the formatted buffer at index 1.
    bufferDesc.flags = RenderBufferFlag::CONSTANT | RenderBufferFlag::FORMATTED;
    const std::unique_ptr<RenderBuffer> buffer = pool->createBuffer(bufferDesc);
    buffer->setName("link check buffer");
    // Mapping can fail, so the write and the unmap both sit inside the check. The written range
    // {0, 1} covers exactly the one byte stored.
    if (void* data = buffer->map(0, nullptr)) {
        static_cast<unsigned char*>(data)[0] = 1;
        const RenderRange written = {0, 1};
        buffer->unmap(0, &written);
    }
    const std::unique_ptr<RenderBufferFormattedView> formattedView =
        buffer->createBufferFormattedView(RenderFormat::R32_UINT);

    // The structure takes its whole 65536-byte buffer from offset 0, so the two sizes have to
    // change together. It is made even on a device without ray tracing, because the descriptor at
    // index 3 refers to it; no build into it is ever recorded.
    RenderBufferDesc structureDesc;
    structureDesc.size = 65536;
    structureDesc.heapType = RenderHeapType::DEFAULT;
    structureDesc.flags = RenderBufferFlag::ACCELERATION_STRUCTURE;
    const std::unique_ptr<RenderBuffer> structureBuffer = device->createBuffer(structureDesc);
    RenderAccelerationStructureDesc accelerationDesc;
    accelerationDesc.type = RenderAccelerationStructureType::TOP_LEVEL;
    accelerationDesc.buffer = {structureBuffer.get(), 0};
    accelerationDesc.size = 65536;
    const std::unique_ptr<RenderAccelerationStructure> accelerationStructure =
        device->createAccelerationStructure(accelerationDesc);

    RenderTextureDesc colorDesc;
    colorDesc.dimension = RenderTextureDimension::TEXTURE_2D;
    colorDesc.width = 320;
    colorDesc.height = 240;
    colorDesc.depth = 1;
    colorDesc.mipLevels = 1;
    colorDesc.format = RenderFormat::R8G8B8A8_UNORM;
    // One flag for each use below: attachment 0 of the framebuffer, and the read-write texture at
    // descriptor index 2.
    colorDesc.flags = RenderTextureFlag::RENDER_TARGET | RenderTextureFlag::UNORDERED_ACCESS;
    RenderClearValue colorClear;
    colorClear.format = colorDesc.format;
    colorDesc.optimizedClearValue = &colorClear;
    const std::unique_ptr<RenderTexture> color = device->createTexture(colorDesc);
    color->setName("link check colour");
    // The copy keeps the size, so both attachments are 320x240, but it also copies the pointer to
    // the colour clear value. That pointer is replaced below, or the depth texture would be
    // created with a clear value of the wrong format.
    RenderTextureDesc depthDesc = colorDesc;
    depthDesc.format = RenderFormat::D32_FLOAT;
    depthDesc.flags = RenderTextureFlag::DEPTH_TARGET;
    RenderClearValue depthClear;
    depthClear.format = depthDesc.format;
    // Equal to the depth that clearDepth records below. Direct3D 12 clears fastest when the value
    // matches the one given at creation.
    depthClear.depth = 1.0f;
    depthDesc.optimizedClearValue = &depthClear;
    const std::unique_ptr<RenderTexture> depth = device->createTexture(depthDesc);
    RenderTextureViewDesc viewDesc;
    viewDesc.format = RenderFormat::D32_FLOAT;
    viewDesc.dimension = RenderTextureDimension::TEXTURE_2D;
    viewDesc.mipLevels = 1;
    const std::unique_ptr<RenderTextureView> depthView = depth->createTextureView(viewDesc);

    // The position in this array is the attachment index: clearColor(0, ...) reaches the colour
    // texture because it comes first.
    const RenderTexture* colorAttachments[] = {color.get()};
    RenderFramebufferDesc framebufferDesc;
    framebufferDesc.colorAttachments = colorAttachments;
    framebufferDesc.colorAttachmentsCount = 1;
    framebufferDesc.depthAttachment = depth.get();
    const std::unique_ptr<RenderFramebuffer> framebuffer = device->createFramebuffer(framebufferDesc);

    RenderSamplerDesc samplerDesc;
    samplerDesc.minFilter = RenderFilter::LINEAR;
    const std::unique_ptr<RenderSampler> sampler = device->createSampler(samplerDesc);
    // Four zero bytes are not a DXIL container, so the pipelines made from this shader have no
    // code to run. It still supplies the shader pointer that every pipeline description below asks
    // for.
    const unsigned char shaderBytes[4] = {};
    const std::unique_ptr<RenderShader> shader =
        device->createShader(shaderBytes, sizeof(shaderBytes), "main", RenderShaderFormat::DXIL);

    // Each entry gives a type, a count and a register. Registers are numbered separately for each
    // class, so the constant buffer, the read-write texture and the sampler can all use 0, while
    // the three read-only resources share one class and take 1, 2 and 3.
    const RenderDescriptorRange ranges[] = {
        {RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 0, nullptr},
        {RenderDescriptorRangeType::FORMATTED_BUFFER, 1, 1, nullptr},
        {RenderDescriptorRangeType::READ_WRITE_TEXTURE, 1, 0, nullptr},
        {RenderDescriptorRangeType::ACCELERATION_STRUCTURE, 1, 2, nullptr},
        {RenderDescriptorRangeType::SAMPLER, 1, 0, nullptr},
        {RenderDescriptorRangeType::TEXTURE, 1, 3, nullptr},
    };
    RenderDescriptorSetDesc setDesc;
    setDesc.descriptorRanges = ranges;
    setDesc.descriptorRangesCount = static_cast<std::uint32_t>(std::size(ranges));
    // Applies to the TEXTURE range, which therefore has to stay last. The five ranges before it
    // hold one descriptor each and take indices 0 to 4, so the array of up to 64 textures begins
    // at index 5.
    setDesc.lastRangeIsBoundless = true;
    setDesc.boundlessRangeSize = 64;
    const std::unique_ptr<RenderDescriptorSet> set = device->createDescriptorSet(setDesc);
    // The first argument counts descriptors in the order of the ranges above, not registers;
    // reordering the ranges means renumbering these calls. Index 2 is written without a view and
    // index 5 with one, so both forms of setTexture are used.
    set->setBuffer(0, buffer.get(), 0, nullptr, nullptr);
    set->setBuffer(1, buffer.get(), 0, nullptr, formattedView.get());
    set->setTexture(2, color.get(), RenderTextureLayout::GENERAL, nullptr);
    set->setAccelerationStructure(3, accelerationStructure.get());
    set->setSampler(4, sampler.get());
    set->setTexture(5, depth.get(), RenderTextureLayout::SHADER_READ, depthView.get());

    // 16 bytes is the size of the four 32-bit constants handed to setGraphicsPushConstants below
    // (4 x 4); the call takes no size, so the array must be at least as large as this range.
    const RenderPushConstantRange pushRange = {0, 0, 0, 16,
                                               RenderShaderStageFlag::VERTEX | RenderShaderStageFlag::PIXEL};
    RenderPipelineLayoutDesc layoutDesc;
    layoutDesc.pushConstantRanges = &pushRange;
    layoutDesc.pushConstantRangesCount = 1;
    layoutDesc.descriptorSetDescs = &setDesc;
    layoutDesc.descriptorSetDescsCount = 1;
    // Direct3D 12 requires a root signature to allow an input layout when a pipeline has vertex
    // input, as the graphics pipeline below does.
    layoutDesc.allowInputLayout = true;
    const std::unique_ptr<RenderPipelineLayout> layout = device->createPipelineLayout(layoutDesc);

    RenderComputePipelineDesc computeDesc;
    computeDesc.pipelineLayout = layout.get();
    computeDesc.computeShader = shader.get();
    const std::unique_ptr<RenderPipeline> computePipeline = device->createComputePipeline(computeDesc);

    // The stride of 16 is one R32G32B32A32_FLOAT position, four floats of 4 bytes, which is the
    // only element in the slot.
    const RenderInputSlot inputSlot = {0, 16, RenderInputSlotClassification::PER_VERTEX_DATA};
    RenderInputElement inputElement;
    inputElement.semanticName = "POSITION";
    inputElement.format = RenderFormat::R32G32B32A32_FLOAT;
    RenderGraphicsPipelineDesc graphicsDesc;
    graphicsDesc.pipelineLayout = layout.get();
    graphicsDesc.vertexShader = shader.get();
    graphicsDesc.pixelShader = shader.get();
    graphicsDesc.depthFunction = RenderComparisonFunction::LESS;
    graphicsDesc.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_STRIP;
    graphicsDesc.cullMode = RenderCullMode::NONE;
    // This format and the depth format below are taken from the texture descriptions, so the
    // pipeline cannot drift from the framebuffer it draws into.
    graphicsDesc.renderTargetFormat[0] = colorDesc.format;
    // Ordinary alpha blending: with a source alpha of 0.25 the result is 0.25 of the source colour
    // plus 0.75 of what the target already holds.
    graphicsDesc.renderTargetBlend[0].blendEnabled = true;
    graphicsDesc.renderTargetBlend[0].srcBlend = RenderBlend::SRC_ALPHA;
    graphicsDesc.renderTargetBlend[0].dstBlend = RenderBlend::INV_SRC_ALPHA;
    graphicsDesc.renderTargetBlend[0].blendOp = RenderBlendOperation::ADD;
    graphicsDesc.renderTargetBlend[0].renderTargetWriteMask = 0xF;
    graphicsDesc.renderTargetCount = 1;
    graphicsDesc.depthTargetFormat = depthDesc.format;
    graphicsDesc.inputSlots = &inputSlot;
    graphicsDesc.inputSlotsCount = 1;
    graphicsDesc.inputElements = &inputElement;
    graphicsDesc.inputElementsCount = 1;
    graphicsDesc.depthEnabled = true;
    graphicsDesc.depthWriteEnabled = true;
    const std::unique_ptr<RenderPipeline> graphicsPipeline = device->createGraphicsPipeline(graphicsDesc);

    const std::unique_ptr<RenderCommandQueue> queue = device->createCommandQueue(RenderCommandListType::DIRECT);
    const std::unique_ptr<RenderCommandList> list = queue->createCommandList(RenderCommandListType::DIRECT);
    const std::unique_ptr<RenderCommandFence> fence = device->createCommandFence();
    const std::unique_ptr<RenderCommandSemaphore> semaphore = device->createCommandSemaphore();

    list->begin();
    // Both textures have to be in their write layouts before the clears and draws that follow.
    const RenderTextureBarrier targetBarriers[] = {{color.get(), RenderTextureLayout::COLOR_WRITE},
                                                   {depth.get(), RenderTextureLayout::DEPTH_WRITE}};
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, targetBarriers, 2);
    // Comes before the clears, which name an attachment by index and so depend on the bound
    // framebuffer.
    list->setFramebuffer(framebuffer.get());
    list->clearColor(0, RenderColor(), nullptr, 0);
    list->clearDepth(true, 1.0f, nullptr, 0);
    // The layout is bound before the constants and the descriptor set, because their indices are
    // read against it, and in Direct3D 12 changing the root signature drops the arguments already
    // set.
    list->setGraphicsPipelineLayout(layout.get());
    const std::uint32_t constants[4] = {};
    list->setGraphicsPushConstants(0, constants);
    list->setGraphicsDescriptorSet(set.get(), 0);
    list->setPipeline(graphicsPipeline.get());
    const RenderViewport viewport = {0.0f, 0.0f, 320.0f, 240.0f, 0.0f, 1.0f};
    list->setViewports(&viewport, 1);
    const RenderRect scissor = {0, 0, 320, 240};
    list->setScissors(&scissor, 1);
    // The 64 bytes hold four vertices of 16 bytes, as many as drawInstanced asks for. The index
    // view starts right after them at offset 64, and its 12 bytes hold the three 32-bit indices of
    // the indexed draw.
    const RenderVertexBufferView vertexView = {{buffer.get(), 0}, 64};
    list->setVertexBuffers(0, &vertexView, 1, &inputSlot);
    const RenderIndexBufferView indexView = {{buffer.get(), 64}, 12, RenderFormat::R32_UINT};
    list->setIndexBuffer(&indexView);
    list->drawInstanced(4, 1, 0, 0);
    list->drawIndexedInstanced(3, 1, 0, 0, 0);
    // Unbinds the attachments before the colour texture leaves its write layout below.
    list->setFramebuffer(nullptr);
    // Compute bindings are separate from graphics bindings, so the same layout and set are bound a
    // second time. No dispatch follows; only the binding is recorded.
    list->setComputePipelineLayout(layout.get());
    list->setComputeDescriptorSet(set.get(), 0);
    list->setPipeline(computePipeline.get());
    const RenderTextureBarrier copyBarrier = {color.get(), RenderTextureLayout::COPY_SOURCE};
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, &copyBarrier, 1);
    list->end();
    const RenderCommandList* lists[] = {list.get()};
    RenderCommandSemaphore* semaphores[] = {semaphore.get()};
    // Runs the list, then signals both the semaphore, for the next submission, and the fence, for
    // the CPU.
    queue->executeCommandLists(lists, 1, nullptr, 0, semaphores, 1, fence.get());
    // A submission with no lists: it makes the queue wait for the semaphore signalled just above,
    // so the order of these two calls matters.
    queue->executeCommandLists(nullptr, 0, semaphores, 1, nullptr, 0, nullptr);
    // The list is begun again below and the resources are destroyed at return, and neither may
    // happen while the GPU is still executing the commands.
    queue->waitForCommandFence(fence.get());

    if (device->getCapabilities().raytracing) {
        const RenderRaytracingPipelineLibrarySymbol symbols[] = {
            {"RayGen", RenderRaytracingShaderType::RAY_GENERATION, nullptr, nullptr, 0},
            {"Miss", RenderRaytracingShaderType::MISS, nullptr, nullptr, 0},
            {"ClosestHit", RenderRaytracingShaderType::CLOSEST_HIT, nullptr, nullptr, 0},
        };
        const RenderRaytracingPipelineLibrary library = {shader.get(), symbols, 3};
        // Ties the closest-hit symbol into a named group. Hit shaders are looked up through their
        // group, which is why getProgram below is asked for "HitGroup" and not "ClosestHit".
        const RenderRaytracingPipelineHitGroup hitGroup = {"HitGroup", "ClosestHit", nullptr, nullptr};
        RenderPipelineLayoutDesc localLayoutDesc;
        localLayoutDesc.descriptorSetDescs = &setDesc;
        localLayoutDesc.descriptorSetDescsCount = 1;
        // Arguments of a local layout come from the shader binding table rather than from the
        // command list, so the table below is given the descriptor sets. The list itself binds the
        // ordinary layout.
        localLayoutDesc.isLocal = true;
        const std::unique_ptr<RenderPipelineLayout> localLayout = device->createPipelineLayout(localLayoutDesc);
        RenderRaytracingPipelineDesc raytracingDesc;
        raytracingDesc.libraries = &library;
        raytracingDesc.librariesCount = 1;
        raytracingDesc.hitGroups = &hitGroup;
        raytracingDesc.hitGroupsCount = 1;
        raytracingDesc.pipelineLayout = localLayout.get();
        raytracingDesc.maxPayloadSize = 16;
        // 8 bytes fit the two barycentric floats that built-in triangle intersection reports.
        raytracingDesc.maxAttributeSize = 8;
        // At a depth of 1 the ray generation shader may trace rays, but the shaders those rays
        // invoke may not.
        raytracingDesc.maxRecursionDepth = 1;
        const std::unique_ptr<RenderPipeline> raytracingPipeline =
            device->createRaytracingPipeline(raytracingDesc, nullptr);

        // One triangle: three tightly packed R32G32B32_FLOAT positions of 12 bytes, 36 bytes at
        // the start of the 4096-byte buffer.
        RenderBottomLevelASMesh mesh;
        mesh.vertexBuffer = {buffer.get(), 0};
        mesh.vertexFormat = RenderFormat::R32G32B32_FLOAT;
        mesh.vertexCount = 3;
        mesh.vertexStride = 12;
        RenderBottomLevelASBuildInfo bottomInfo;
        device->setBottomLevelASBuildInfo(bottomInfo, &mesh, 1, false, true);
        RenderTopLevelASInstance instance;
        instance.bottomLevelAS = {structureBuffer.get(), 0};
        // An instance is skipped when its mask ANDed with the ray's mask is zero; 0xFF keeps it
        // visible to every ray with a nonzero mask.
        instance.instanceMask = 0xFF;
        RenderTopLevelASBuildInfo topInfo;
        device->setTopLevelASBuildInfo(topInfo, &instance, 1, false, true);
        const std::uint32_t programs[] = {raytracingPipeline->getProgram("RayGen").programIndex,
                                          raytracingPipeline->getProgram("Miss").programIndex,
                                          raytracingPipeline->getProgram("HitGroup").programIndex};
        // Each group is a pointer into programs and a count of 1, so the array has to live until
        // the table info has been filled.
        RenderShaderBindingGroups groups;
        groups.rayGen = {&programs[0], 1};
        groups.miss = {&programs[1], 1};
        groups.hitGroup = {&programs[2], 1};
        RenderShaderBindingTableInfo tableInfo;
        RenderDescriptorSet* sets[] = {set.get()};
        device->setShaderBindingTableInfo(tableInfo, groups, raytracingPipeline.get(), sets);

        // Reuses the list, which is possible because the fence wait above saw its first execution
        // finish. Only the bindings are recorded, with no traceRays.
        list->begin();
        list->setRaytracingPipelineLayout(layout.get());
        list->setRaytracingDescriptorSet(set.get(), 0);
        list->setPipeline(raytracingPipeline.get());
        list->end();
        queue->executeCommandLists(lists, 1, semaphores, 1, nullptr, 0, fence.get());
        queue->waitForCommandFence(fence.get());
        std::printf("shader binding table %zu bytes\n", tableInfo.tableBufferData.size());
    }

    // Both attachments were created at 320x240, so that is the size to expect here.
    std::printf("framebuffer %ux%u\n", framebuffer->getWidth(), framebuffer->getHeight());
    return 0;
}
