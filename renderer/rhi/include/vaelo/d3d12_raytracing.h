#pragma once

// Ray-tracing records of the Direct3D 12 back end, free of the API: which names a ray-tracing
// state object exports and which of them are programs, the program look-up by name, the
// layout and contents of shader binding tables with their local root arguments, and the
// geometry and instance records of acceleration-structure builds.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "vaelo/d3d12_descriptors.h"
#include "vaelo/d3d12_pipeline_layout.h"
#include "vaelo/render_types.h"

namespace Vaelo {

// One export of a library: published under `name`, taken from the library's function
// `importName`.
struct D3D12ExportNames {
    std::u16string name;
    std::u16string importName;
};

struct D3D12LibraryExports {
    const RenderShader* shader = nullptr;
    std::vector<D3D12ExportNames> exports;
};

// A triangle hit group and its members; an empty member name means none.
struct D3D12HitGroupNames {
    std::u16string name;
    std::u16string closestHit;
    std::u16string anyHit;
    std::u16string intersection;
};

// The names of a ray-tracing state object. Its subobjects are, in order: one DXIL library per
// library, one hit group per hit group, the shader configuration, its association with every
// program, the local root signature, its association with every library export, the empty
// global and local root signatures, the state-object configuration and the pipeline
// configuration.
struct D3D12StateObjectPlan {
    static constexpr std::uint32_t FixedSubobjectCount = 8;

    std::vector<D3D12LibraryExports> libraries;
    std::vector<D3D12HitGroupNames> hitGroups;
    // The programs a shader identifier is fetched for: every export and every hit group in
    // the order they come, less the exports that a hit group takes in as a member.
    std::vector<std::u16string> programNames;
    // D3D12_STATE_OBJECT_FLAGS: additions allowed when the pipeline may be extended.
    std::uint32_t stateObjectFlags = 0;

    std::uint32_t subobjectCount() const;
};

// Fills `plan` from a description. Names are converted from UTF-8, which throws
// win32::Utf8ConversionException for text that is not well-formed.
void planD3D12StateObject(const RenderRaytracingPipelineDesc& desc, D3D12StateObjectPlan& plan);

// The programs of a ray-tracing pipeline by their UTF-8 names, indexed in the order added.
class D3D12ProgramNames {
public:
    void add(const std::string& name);
    // The index of `name`; RenderPipelineProgram::NotFound for a name the pipeline does not
    // have, which every shader binding table leaves empty.
    RenderPipelineProgram find(const std::string& name) const;
    std::size_t size() const { return indices_.size(); }

private:
    std::unordered_map<std::string, std::uint32_t> indices_;
};

// Where each group lies in a shader binding table of records of `recordSize` bytes: the
// 32-byte shader identifier and one 8-byte argument per root parameter of the local layout,
// in 64-byte steps; groups follow one another in the order ray generation, miss, hit group,
// callable, and the table takes whole 256-byte steps.
struct D3D12ShaderTableLayout {
    std::uint32_t recordSize = 0;
    RenderShaderBindingGroupsInfo groups;
    std::uint64_t tableSize = 0;
};

D3D12ShaderTableLayout planD3D12ShaderTable(std::uint32_t rootParameterCount, const RenderShaderBindingGroups& groups);

// The local root arguments of every record (one per root parameter of `layout`, 0 where no
// set supplies one): for each set j of the layout that `setSlotsOf(j)` gives, the
// shader-visible GPU handle of its views at its view table and of its samplers at its sampler
// table, when it has any.
template <typename SetSlotsOf>
void planD3D12LocalRootArguments(const D3D12PipelineLayoutValues& layout, SetSlotsOf&& setSlotsOf,
                                 const D3D12DescriptorHeapSpace& viewHeap, const D3D12DescriptorHeapSpace& samplerHeap,
                                 std::vector<std::uint64_t>& arguments) {
    arguments.assign(layout.rootParameterCount, 0);
    for (std::uint32_t j = 0; j < layout.setCount; ++j) {
        const D3D12DescriptorSetSlots* slots = setSlotsOf(j);
        if (slots == nullptr) {
            continue;
        }
        // A set with descriptors of a kind its layout has no table for supplies none of them.
        if (slots->viewRange.count > 0 && layout.viewTableIndices[j] < arguments.size()) {
            arguments[layout.viewTableIndices[j]] = viewHeap.shaderVisibleGPUHandleAt(slots->viewRange.offset);
        }
        if (slots->samplerRange.count > 0 && layout.samplerTableIndices[j] < arguments.size()) {
            arguments[layout.samplerTableIndices[j]] = samplerHeap.shaderVisibleGPUHandleAt(slots->samplerRange.offset);
        }
    }
}

// Lays out and fills a shader binding table: entry k of each group at its offset + k x stride
// holds the identifier of the program whose index the group lists, then `rootArguments`.
// `identifiers` holds each program's 32-byte identifier in program order; an entry whose index
// has none (a look-up that found nothing, or a pipeline without programs) stays zero.
void fillD3D12ShaderBindingTable(RenderShaderBindingTableInfo& tableInfo, const RenderShaderBindingGroups& groups,
                                 std::uint32_t rootParameterCount, std::span<const void* const> identifiers,
                                 std::span<const std::uint64_t> rootArguments);

// The GPU address of a buffer; a back end gives its own.
using D3D12BufferAddressOf = std::function<std::uint64_t(const RenderBuffer& buffer)>;

// D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAGS of the two preferences.
std::uint32_t d3d12BuildFlags(bool preferFastBuild, bool preferFastTrace);

// What a prebuild query and a build take of a structure (array layout).
struct D3D12BuildInputs {
    // D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE.
    std::uint32_t type = 0;
    std::uint32_t flags = 0;
    std::uint32_t count = 0;
};

// Fills the info's geometry descriptions (one triangle geometry per mesh, 56 bytes each: no
// transform, any-hit shaders run once per primitive, opaque where the mesh says so; buffer
// addresses plus offsets, 0 for a mesh without that buffer), its mesh count and preferences.
D3D12BuildInputs fillD3D12BottomLevelBuildData(RenderBottomLevelASBuildInfo& buildInfo,
                                               const RenderBottomLevelASMesh* meshes, std::uint32_t meshCount,
                                               bool preferFastBuild, bool preferFastTrace,
                                               const D3D12BufferAddressOf& addressOf);

// Fills the info's instance records (64 bytes each, sized up to whole 256 bytes with zeros;
// ids, contributions, masks and flags cut to their bit widths), its instance count and
// preferences.
D3D12BuildInputs fillD3D12TopLevelInstanceData(RenderTopLevelASBuildInfo& buildInfo,
                                               const RenderTopLevelASInstance* instances, std::uint32_t instanceCount,
                                               bool preferFastBuild, bool preferFastTrace,
                                               const D3D12BufferAddressOf& addressOf);

// A prebuild query's sizes as the build needs them: whole 256-byte steps.
std::uint64_t d3d12AccelerationStructureBytes(std::uint64_t size);

} // namespace Vaelo
