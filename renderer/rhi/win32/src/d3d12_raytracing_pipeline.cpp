/*
 * Builds ray tracing pipelines as state objects, measures acceleration structures and lays out
 * shader binding tables. A pipeline's layout is used as a local root signature, so its arguments
 * do not come from the command list but sit in the table records, where
 * setShaderBindingTableInfo() puts them next to the shader identifiers that the pipeline
 * constructor collected. State objects and size queries need the device's eighth interface;
 * without it the pipeline stays empty and no sizes are queried. Planning functions work out names,
 * flags and record contents, and the code here passes them to the API.
 */
#include <vector>

#include "platform/thread_exit.h"
#include "platform/utf_conversion.h"
#include "vaelo/d3d12_interface.h"
#include "vaelo/d3d12_raytracing.h"

namespace Vaelo {

namespace {

// Null tells the API that a hit group has no shader of that kind, whereas an empty string would be
// passed as a name. The result points into the given string, which must outlive its use.
LPCWSTR wideName(const std::u16string& name) {
    return name.empty() ? nullptr : reinterpret_cast<LPCWSTR>(name.c_str());
}

// Passed as a callback to the functions that fill the build data, so that they get addresses
// without knowing D3D12Buffer. A buffer without a resource gives address 0.
std::uint64_t gpuAddressOf(const RenderBuffer& buffer) {
    ID3D12Resource* resource = static_cast<const D3D12Buffer&>(buffer).resource;
    return resource != nullptr ? resource->GetGPUVirtualAddress() : 0;
}

// The root arguments of one table's records, kept per thread.
struct RootArguments {
    std::vector<std::uint64_t> words;
};

} // namespace

// Plans the state object, lists its parts as subobjects, creates or extends it, then reads one
// shader identifier for each program. Any early return leaves the program lists empty.
D3D12RaytracingPipeline::D3D12RaytracingPipeline(D3D12Device* device, const RenderRaytracingPipelineDesc& desc,
                                                 const D3D12RaytracingPipeline* previousPipeline)
    : D3D12Pipeline(device, Type::Raytracing),
      pipelineLayout(static_cast<const D3D12PipelineLayout*>(desc.pipelineLayout)) {
    // State objects need the device's eighth interface.
    if (!device->d3d8) {
        return;
    }
    D3D12StateObjectPlan plan;
    planD3D12StateObject(desc, plan);

    // Subobjects point at one another and at these arrays, so none of them may move once the
    // first pointer is taken: everything is sized before it is filled.
    std::vector<D3D12_STATE_SUBOBJECT> subobjects(plan.subobjectCount());
    std::vector<std::vector<D3D12_EXPORT_DESC>> exports(plan.libraries.size());
    std::vector<D3D12_DXIL_LIBRARY_DESC> libraries(plan.libraries.size());
    std::vector<D3D12_HIT_GROUP_DESC> hitGroups(plan.hitGroups.size());
    // Unlike the arrays above, these two grow by push_back. That is sound only because their
    // data() is taken after the last name has been added.
    std::vector<LPCWSTR> programExports;
    std::vector<LPCWSTR> symbolNames;
    // Counts the entries filled so far: one for each library, one for each hit group and eight
    // fixed ones. Two libraries and three hit groups end at 13. Whoever adds a subobject below
    // must raise plan.subobjectCount() too, or the writes run past the array.
    std::size_t next = 0;

    for (std::size_t l = 0; l < plan.libraries.size(); ++l) {
        for (const D3D12ExportNames& names : plan.libraries[l].exports) {
            D3D12_EXPORT_DESC exportDesc = {};
            // Name is what the rest of the state object calls the shader, and ExportToRename is
            // its name inside the library. Both point into the plan's strings, so the plan must
            // stay unchanged until the object is created.
            exportDesc.Name = reinterpret_cast<LPCWSTR>(names.name.c_str());
            exportDesc.ExportToRename = reinterpret_cast<LPCWSTR>(names.importName.c_str());
            exportDesc.Flags = D3D12_EXPORT_FLAG_NONE;
            exports[l].push_back(exportDesc);
            symbolNames.push_back(exportDesc.Name);
        }
        const auto* shader = static_cast<const D3D12Shader*>(plan.libraries[l].shader);
        // A null shader leaves the bytecode empty, but its subobject is still emitted, so the
        // count stays as planned.
        if (shader != nullptr) {
            libraries[l].DXILLibrary = {shader->bytecode.data(), shader->bytecode.size()};
        }
        libraries[l].NumExports = static_cast<UINT>(exports[l].size());
        // Taken after the inner loop, when this library's export list has stopped growing.
        libraries[l].pExports = exports[l].data();
        subobjects[next++] = {D3D12_STATE_SUBOBJECT_TYPE_DXIL_LIBRARY, &libraries[l]};
    }
    for (std::size_t h = 0; h < plan.hitGroups.size(); ++h) {
        const D3D12HitGroupNames& names = plan.hitGroups[h];
        hitGroups[h].HitGroupExport = reinterpret_cast<LPCWSTR>(names.name.c_str());
        hitGroups[h].Type = D3D12_HIT_GROUP_TYPE_TRIANGLES;
        hitGroups[h].AnyHitShaderImport = wideName(names.anyHit);
        hitGroups[h].ClosestHitShaderImport = wideName(names.closestHit);
        hitGroups[h].IntersectionShaderImport = wideName(names.intersection);
        subobjects[next++] = {D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP, &hitGroups[h]};
    }
    for (const std::u16string& name : plan.programNames) {
        programExports.push_back(reinterpret_cast<LPCWSTR>(name.c_str()));
    }

    D3D12_RAYTRACING_SHADER_CONFIG shaderConfig = {desc.maxPayloadSize, desc.maxAttributeSize};
    // The association must point at the entry inside the submitted array, not at a copy, so the
    // address is taken before next moves on.
    D3D12_STATE_SUBOBJECT* shaderConfigSubobject = &subobjects[next];
    subobjects[next++] = {D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_SHADER_CONFIG, &shaderConfig};
    D3D12_SUBOBJECT_TO_EXPORTS_ASSOCIATION shaderConfigAssociation = {
        shaderConfigSubobject, static_cast<UINT>(programExports.size()), programExports.data()};
    subobjects[next++] = {D3D12_STATE_SUBOBJECT_TYPE_SUBOBJECT_TO_EXPORTS_ASSOCIATION, &shaderConfigAssociation};

    // Associated explicitly with every library export, so each of these shaders finds its
    // arguments in its own table record.
    D3D12_LOCAL_ROOT_SIGNATURE localRootSignature = {d3d12RootSignatureOf(desc.pipelineLayout)};
    D3D12_STATE_SUBOBJECT* localRootSignatureSubobject = &subobjects[next];
    subobjects[next++] = {D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE, &localRootSignature};
    D3D12_SUBOBJECT_TO_EXPORTS_ASSOCIATION localRootSignatureAssociation = {
        localRootSignatureSubobject, static_cast<UINT>(symbolNames.size()), symbolNames.data()};
    subobjects[next++] = {D3D12_STATE_SUBOBJECT_TYPE_SUBOBJECT_TO_EXPORTS_ASSOCIATION, &localRootSignatureAssociation};

    // These two have no association of their own and so act as defaults. An explicit association,
    // such as the one above, takes precedence over a default. The layouts exist only on devices
    // whose ray tracing was found at start-up.
    D3D12_GLOBAL_ROOT_SIGNATURE emptyGlobal = {d3d12RootSignatureOf(device->emptyGlobalPipelineLayout.get())};
    subobjects[next++] = {D3D12_STATE_SUBOBJECT_TYPE_GLOBAL_ROOT_SIGNATURE, &emptyGlobal};
    D3D12_LOCAL_ROOT_SIGNATURE emptyLocal = {d3d12RootSignatureOf(device->emptyLocalPipelineLayout.get())};
    subobjects[next++] = {D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE, &emptyLocal};
    D3D12_STATE_OBJECT_CONFIG stateObjectConfig = {static_cast<D3D12_STATE_OBJECT_FLAGS>(plan.stateObjectFlags)};
    subobjects[next++] = {D3D12_STATE_SUBOBJECT_TYPE_STATE_OBJECT_CONFIG, &stateObjectConfig};
    D3D12_RAYTRACING_PIPELINE_CONFIG pipelineConfig = {desc.maxRecursionDepth};
    subobjects[next++] = {D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_PIPELINE_CONFIG, &pipelineConfig};

    D3D12_STATE_OBJECT_DESC stateObjectDesc = {};
    stateObjectDesc.Type = D3D12_STATE_OBJECT_TYPE_RAYTRACING_PIPELINE;
    stateObjectDesc.NumSubobjects = static_cast<UINT>(next);
    stateObjectDesc.pSubobjects = subobjects.data();

    HRESULT result;
    // Extends the earlier state object only if there is one, it was created successfully and this
    // description allows updates. In all other cases a complete new object is built.
    if (previousPipeline != nullptr && previousPipeline->stateObject && desc.stateUpdateEnabled) {
        result = device->d3d8->AddToStateObject(&stateObjectDesc, previousPipeline->stateObject.get(),
                                                IID_PPV_ARGS(stateObject.put()));
        if (FAILED(result)) {
            printD3D12Failure("AddToStateObject", result);
            return;
        }
    } else {
        result = device->d3d8->CreateStateObject(&stateObjectDesc, IID_PPV_ARGS(stateObject.put()));
        if (FAILED(result)) {
            printD3D12Failure("CreateStateObject", result);
            return;
        }
    }
    // Shader identifiers can only be read through this second interface of the state object.
    result = stateObject->QueryInterface(IID_PPV_ARGS(stateObjectProperties.put()));
    if (FAILED(result)) {
        printD3D12Failure("QueryInterface", result);
        return;
    }
    // Identifiers and names are added in step, so the identifier at a position belongs to the name
    // added at that position. The pointers refer to memory owned by the state object and are good
    // only while stateObject is held.
    for (const std::u16string& name : plan.programNames) {
        programIdentifiers.push_back(
            stateObjectProperties->GetShaderIdentifier(reinterpret_cast<LPCWSTR>(name.c_str())));
        programNames.add(win32::utf16ToUtf8(name));
    }
}

// Expects the name in UTF-8, the form in which the constructor stored it.
RenderPipelineProgram D3D12RaytracingPipeline::getProgram(const std::string& name) const {
    return programNames.find(name);
}

// The geometry pointer and the instance address share storage in the API structure, so only one is
// written: a non-null geometryDescs selects geometry, null selects instances. The result points
// into the geometry vector, which must not be resized while it is in use.
D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS d3d12BuildInputs(const D3D12BuildInputs& inputs,
                                                                      const std::vector<std::uint8_t>* geometryDescs,
                                                                      D3D12_GPU_VIRTUAL_ADDRESS instanceDescs) {
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS apiInputs = {};
    apiInputs.Type = static_cast<D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE>(inputs.type);
    apiInputs.Flags = static_cast<D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAGS>(inputs.flags);
    apiInputs.NumDescs = inputs.count;
    apiInputs.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
    if (geometryDescs != nullptr) {
        // The build data holds geometry descriptions laid out as the API's (checked against
        // its header at compile time).
        apiInputs.pGeometryDescs = reinterpret_cast<const D3D12_RAYTRACING_GEOMETRY_DESC*>(geometryDescs->data());
    } else {
        apiInputs.InstanceDescs = instanceDescs;
    }
    return apiInputs;
}

std::unique_ptr<RenderPipeline> D3D12Device::createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                                                                      const RenderPipeline* previousPipeline) {
    return std::make_unique<D3D12RaytracingPipeline>(this, desc,
                                                     static_cast<const D3D12RaytracingPipeline*>(previousPipeline));
}

// Writes the geometry descriptions into buildInfo.buildData, then asks the driver how much memory
// a build from them takes. Without the eighth interface the build data is still filled, but the
// two sizes are not set here.
void D3D12Device::setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo,
                                            const RenderBottomLevelASMesh* meshes, std::uint32_t meshCount,
                                            bool preferFastBuild, bool preferFastTrace) {
    const D3D12BuildInputs inputs =
        fillD3D12BottomLevelBuildData(buildInfo, meshes, meshCount, preferFastBuild, preferFastTrace, gpuAddressOf);
    const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS apiInputs =
        d3d12BuildInputs(inputs, &buildInfo.buildData, 0);
    D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO prebuild = {};
    if (!d3d8) {
        return;
    }
    d3d8->GetRaytracingAccelerationStructurePrebuildInfo(&apiInputs, &prebuild);
    buildInfo.scratchSize = d3d12AccelerationStructureBytes(prebuild.ScratchDataSizeInBytes);
    buildInfo.accelerationStructureSize = d3d12AccelerationStructureBytes(prebuild.ResultDataMaxSizeInBytes);
}

// Works like the bottom-level version, except that the null geometry argument selects the instance
// branch. The sizes depend on the number of instances, not on their contents.
void D3D12Device::setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo,
                                         const RenderTopLevelASInstance* instances, std::uint32_t instanceCount,
                                         bool preferFastBuild, bool preferFastTrace) {
    const D3D12BuildInputs inputs = fillD3D12TopLevelInstanceData(buildInfo, instances, instanceCount, preferFastBuild,
                                                                  preferFastTrace, gpuAddressOf);
    // The caller uploads the instance records later; the size query needs no address yet.
    const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS apiInputs = d3d12BuildInputs(inputs, nullptr, 0);
    D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO prebuild = {};
    if (!d3d8) {
        return;
    }
    d3d8->GetRaytracingAccelerationStructurePrebuildInfo(&apiInputs, &prebuild);
    buildInfo.scratchSize = d3d12AccelerationStructureBytes(prebuild.ScratchDataSizeInBytes);
    buildInfo.accelerationStructureSize = d3d12AccelerationStructureBytes(prebuild.ResultDataMaxSizeInBytes);
}

// Collects the root arguments for the pipeline's layout, then writes them with the shader
// identifiers into the table data. A null pipeline is accepted and gives no identifiers, no root
// parameters and no arguments.
void D3D12Device::setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo,
                                            const RenderShaderBindingGroups& groups, const RenderPipeline* pipeline,
                                            RenderDescriptorSet* const* descriptorSets) {
    // Tables for different pipelines may be laid out on different threads at once.
    std::vector<std::uint64_t>& rootArguments = platform::thread_object<RootArguments>().words;
    const auto* raytracingPipeline = static_cast<const D3D12RaytracingPipeline*>(pipeline);
    const D3D12PipelineLayout* layout = raytracingPipeline != nullptr ? raytracingPipeline->pipelineLayout : nullptr;
    // Drops the words of the table laid out before on this thread; otherwise they would end up in
    // the new records.
    rootArguments.clear();
    if (layout != nullptr) {
        planD3D12LocalRootArguments(
            *layout,
            [&](std::uint32_t j) -> const D3D12DescriptorSetSlots* {
                // A missing array or set is answered with null rather than read. When the array is
                // given, it needs an entry for each set index the layout asks for.
                if (descriptorSets == nullptr || descriptorSets[j] == nullptr) {
                    return nullptr;
                }
                return &static_cast<const D3D12DescriptorSet*>(descriptorSets[j])->slots;
            },
            *viewHeapAllocator, *samplerHeapAllocator, rootArguments);
    }
    // Only views the pipeline's list of identifier pointers, so the pipeline has to stay alive
    // until the table is filled.
    const std::span<const void* const> identifiers =
        raytracingPipeline != nullptr ? std::span<const void* const>(raytracingPipeline->programIdentifiers)
                                      : std::span<const void* const>();
    fillD3D12ShaderBindingTable(tableInfo, groups, layout != nullptr ? layout->rootParameterCount : 0, identifiers,
                                rootArguments);
}

} // namespace Vaelo
