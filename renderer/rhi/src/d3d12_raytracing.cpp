/*
 * Prepares the CPU-side data for D3D12 raytracing: state object names, shader binding tables and
 * the inputs of acceleration structure builds. planD3D12StateObject settles the program list,
 * whose order gives the program indices that D3D12ProgramNames looks up and binding groups refer
 * to. planD3D12ShaderTable computes the table layout and fillD3D12ShaderBindingTable writes
 * records into it. The two fill functions for build data write descriptors byte by byte at fixed
 * offsets, and get GPU addresses through the addressOf callback.
 */
#include "vaelo/d3d12_raytracing.h"

#include <algorithm>
#include <cstring>

#include "platform/utf_conversion.h"
#include "vaelo/d3d12_values.h"

namespace Vaelo {

using namespace D3D12Value;

namespace {

// A shader binding table is uploaded in whole steps of this many bytes.
constexpr std::uint64_t ShaderTableSizeStep = 256;

// A null name becomes an empty string, which planD3D12StateObject treats as an absent hit group
// member.
std::u16string wide(const char* name) {
    return name != nullptr ? win32::utf8ToUtf16(name) : std::u16string();
}

// Works for any non-zero step, not just powers of two: 33 with step 32 gives (33 + 31) / 32 * 32 =
// 64, and 64 stays 64. The sum must not overflow.
std::uint64_t roundUp(std::uint64_t value, std::uint64_t step) {
    return (value + step - 1) / step * step;
}

// Copies bytes because the offset need not suit the alignment of T. Callers name T explicitly,
// since it fixes how many bytes are written, and must have sized the vector beforehand; nothing is
// checked here.
template <typename T> void store(std::vector<std::uint8_t>& bytes, std::size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof(value));
}

// Without a buffer the address is 0 and the offset is ignored, so a missing buffer never turns
// into a small bogus address.
std::uint64_t bufferAddress(const RenderBufferReference& reference, const D3D12BufferAddressOf& addressOf) {
    return reference.ref != nullptr ? addressOf(*reference.ref) + reference.offset : 0;
}

} // namespace

std::uint32_t D3D12StateObjectPlan::subobjectCount() const {
    return static_cast<std::uint32_t>(libraries.size() + hitGroups.size()) + FixedSubobjectCount;
}

// Libraries go first, because a hit group can only remove names that are already listed. With
// exports RayGen, Miss and Hit, and a group Group using Hit as its closest hit, the list grows to
// four names and then shrinks to RayGen, Miss, Group, so Group has index 2. Removal shifts later
// names, so indices are final only once this returns.
void planD3D12StateObject(const RenderRaytracingPipelineDesc& desc, D3D12StateObjectPlan& plan) {
    plan.libraries.clear();
    plan.hitGroups.clear();
    plan.programNames.clear();
    // A set kept in the order names arrive, so that program indices follow the description.
    const auto addProgram = [&](const std::u16string& name) {
        if (std::find(plan.programNames.begin(), plan.programNames.end(), name) == plan.programNames.end()) {
            plan.programNames.push_back(name);
        }
    };
    const auto removeProgram = [&](const std::u16string& name) {
        if (!name.empty()) {
            std::erase(plan.programNames, name);
        }
    };
    for (std::uint32_t l = 0; l < desc.librariesCount; ++l) {
        const RenderRaytracingPipelineLibrary& library = desc.libraries[l];
        D3D12LibraryExports& exports = plan.libraries.emplace_back();
        exports.shader = library.shader;
        for (std::uint32_t s = 0; s < library.symbolsCount; ++s) {
            const RenderRaytracingPipelineLibrarySymbol& symbol = library.symbols[s];
            D3D12ExportNames names;
            names.importName = wide(symbol.importName);
            // Without an export name the symbol keeps its import name. The program list holds the
            // exported name, so hit groups must refer to members by that one.
            names.name = symbol.exportName != nullptr ? wide(symbol.exportName) : names.importName;
            addProgram(names.name);
            exports.exports.push_back(std::move(names));
        }
    }
    for (std::uint32_t h = 0; h < desc.hitGroupsCount; ++h) {
        const RenderRaytracingPipelineHitGroup& group = desc.hitGroups[h];
        D3D12HitGroupNames names;
        names.name = wide(group.hitGroupName);
        names.closestHit = wide(group.closestHitName);
        names.anyHit = wide(group.anyHitName);
        names.intersection = wide(group.intersectionName);
        // The group is the program its members run in; they are not programs of their own.
        addProgram(names.name);
        removeProgram(names.closestHit);
        removeProgram(names.anyHit);
        removeProgram(names.intersection);
        plan.hitGroups.push_back(std::move(names));
    }
    plan.stateObjectFlags = desc.stateUpdateEnabled ? StateObjectFlagAllowAdditions : StateObjectFlagNone;
}

// The next index is the number of names so far. Adding a name again keeps its first index and uses
// up no number, so names must be added in program order.
void D3D12ProgramNames::add(const std::string& name) {
    indices_.emplace(name, static_cast<std::uint32_t>(indices_.size()));
}

// An unknown name yields a program whose index is NotFound, not an error.
RenderPipelineProgram D3D12ProgramNames::find(const std::string& name) const {
    const auto found = indices_.find(name);
    return {found != indices_.end() ? found->second : RenderPipelineProgram::NotFound};
}

// A record is a shader identifier plus 8 bytes for each root parameter. With the API's 32-byte
// identifier and 64-byte table alignment, 3 parameters need 56 bytes and take 64, while 5 need 72
// and take 128. Rounding the record to the table alignment also aligns the start of each group,
// because groups are packed back to back in whole records.
D3D12ShaderTableLayout planD3D12ShaderTable(std::uint32_t rootParameterCount, const RenderShaderBindingGroups& groups) {
    D3D12ShaderTableLayout layout;
    layout.recordSize = static_cast<std::uint32_t>(
        roundUp(ShaderIdentifierSize + std::uint64_t{8} * rootParameterCount, ShaderTableAlignment));
    std::uint64_t total = 0;
    const auto place = [&](const RenderShaderBindingGroup& group, RenderShaderBindingGroupInfo& info) {
        // An empty group is left all zero and takes no space, so it does not move the groups after
        // it.
        info = {};
        if (group.programCount == 0) {
            return;
        }
        info.offset = total;
        info.size = std::uint64_t{group.programCount} * layout.recordSize;
        info.stride = layout.recordSize;
        total += info.size;
    };
    place(groups.rayGen, layout.groups.rayGen);
    place(groups.miss, layout.groups.miss);
    place(groups.hitGroup, layout.groups.hitGroup);
    place(groups.callable, layout.groups.callable);
    // Five records of 64 bytes make 320 and are rounded to 512; with no programs at all the size
    // stays 0.
    layout.tableSize = roundUp(total, ShaderTableSizeStep);
    return layout;
}

void fillD3D12ShaderBindingTable(RenderShaderBindingTableInfo& tableInfo, const RenderShaderBindingGroups& groups,
                                 std::uint32_t rootParameterCount, std::span<const void* const> identifiers,
                                 std::span<const std::uint64_t> rootArguments) {
    const D3D12ShaderTableLayout layout = planD3D12ShaderTable(rootParameterCount, groups);
    tableInfo.groups = layout.groups;
    // Zero filling matters: a record skipped below keeps a null identifier, which D3D12 takes as
    // no shader, and padding or arguments not supplied read as zero.
    tableInfo.tableBufferData.assign(layout.tableSize, 0);
    // Surplus arguments are cut off, so the copy cannot run past the space the record reserves for
    // its root parameters.
    const std::size_t argumentBytes = std::min<std::size_t>(rootArguments.size(), rootParameterCount) * 8;
    const auto write = [&](const RenderShaderBindingGroup& group, const RenderShaderBindingGroupInfo& info) {
        for (std::uint32_t k = 0; k < group.programCount; ++k) {
            const std::uint32_t program = group.programIndices[k];
            // An index outside identifiers, or one without an identifier, leaves its record empty
            // but still in place, so later records keep their positions.
            if (program >= identifiers.size() || identifiers[program] == nullptr) {
                continue;
            }
            std::uint8_t* record = tableInfo.tableBufferData.data() + info.offset + std::uint64_t{k} * info.stride;
            std::memcpy(record, identifiers[program], ShaderIdentifierSize);
            // Each written record gets the same arguments. The test avoids handing memcpy the
            // possibly null data pointer of an empty span.
            if (argumentBytes > 0) {
                std::memcpy(record + ShaderIdentifierSize, rootArguments.data(), argumentBytes);
            }
        }
    };
    write(groups.rayGen, layout.groups.rayGen);
    write(groups.miss, layout.groups.miss);
    write(groups.hitGroup, layout.groups.hitGroup);
    write(groups.callable, layout.groups.callable);
}

std::uint32_t d3d12BuildFlags(bool preferFastBuild, bool preferFastTrace) {
    return (preferFastBuild ? BuildFlagPreferFastBuild : 0) | (preferFastTrace ? BuildFlagPreferFastTrace : 0);
}

// Writes one geometry descriptor per mesh into buildInfo.buildData. The buffer addresses are
// resolved now, so the buffers must already exist and stay alive until the build has run.
D3D12BuildInputs fillD3D12BottomLevelBuildData(RenderBottomLevelASBuildInfo& buildInfo,
                                               const RenderBottomLevelASMesh* meshes, std::uint32_t meshCount,
                                               bool preferFastBuild, bool preferFastTrace,
                                               const D3D12BufferAddressOf& addressOf) {
    buildInfo.buildData.assign(std::size_t{meshCount} * GeometryDescSize, 0);
    for (std::uint32_t i = 0; i < meshCount; ++i) {
        const RenderBottomLevelASMesh& mesh = meshes[i];
        const std::size_t base = std::size_t{i} * GeometryDescSize;
        std::vector<std::uint8_t>& bytes = buildInfo.buildData;
        store<std::uint32_t>(bytes, base + GeometryDescTypeOffset, GeometryTypeTriangles);
        // The no-duplicate flag limits any-hit to one call per primitive and ray; opaque geometry
        // skips any-hit shaders altogether.
        store<std::uint32_t>(bytes, base + GeometryDescFlagsOffset,
                             GeometryFlagNoDuplicateAnyHitInvocation | (mesh.isOpaque ? GeometryFlagOpaque : 0));
        // A transform address of 0 means the vertices are used as they are.
        store<std::uint64_t>(bytes, base + GeometryDescTransformOffset, 0);
        store<std::uint32_t>(bytes, base + GeometryDescIndexFormatOffset, renderFormatToDXGI(mesh.indexFormat));
        store<std::uint32_t>(bytes, base + GeometryDescVertexFormatOffset, renderFormatToDXGI(mesh.vertexFormat));
        store<std::uint32_t>(bytes, base + GeometryDescIndexCountOffset, mesh.indexCount);
        store<std::uint32_t>(bytes, base + GeometryDescVertexCountOffset, mesh.vertexCount);
        store<std::uint64_t>(bytes, base + GeometryDescIndexBufferOffset, bufferAddress(mesh.indexBuffer, addressOf));
        store<std::uint64_t>(bytes, base + GeometryDescVertexBufferOffset, bufferAddress(mesh.vertexBuffer, addressOf));
        store<std::uint64_t>(bytes, base + GeometryDescVertexStrideOffset, mesh.vertexStride);
    }
    buildInfo.meshCount = meshCount;
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;
    return {AccelerationStructureBottomLevel, d3d12BuildFlags(preferFastBuild, preferFastTrace), meshCount};
}

// Writes one instance descriptor per entry into buildInfo.instancesBufferData, meant for upload to
// a GPU buffer. Each bottom-level structure is referenced by address, so it must have its buffer
// before this call.
D3D12BuildInputs fillD3D12TopLevelInstanceData(RenderTopLevelASBuildInfo& buildInfo,
                                               const RenderTopLevelASInstance* instances, std::uint32_t instanceCount,
                                               bool preferFastBuild, bool preferFastTrace,
                                               const D3D12BufferAddressOf& addressOf) {
    std::vector<std::uint8_t>& bytes = buildInfo.instancesBufferData;
    bytes.resize(roundUp(std::uint64_t{instanceCount} * InstanceDescSize, AccelerationStructureAlignment), 0);
    for (std::uint32_t i = 0; i < instanceCount; ++i) {
        const RenderTopLevelASInstance& instance = instances[i];
        const std::size_t base = std::size_t{i} * InstanceDescSize;
        std::memcpy(bytes.data() + base + InstanceDescTransformOffset, instance.transform, sizeof(instance.transform));
        // The ID fills the low 24 bits and the mask the top 8: ID 5 with mask 0xFF gives
        // 0xFF000005. Higher ID bits are cut off so that they cannot spill into the mask.
        store<std::uint32_t>(bytes, base + InstanceDescIdAndMaskOffset,
                             (instance.instanceID & 0xFFFFFF) | (instance.instanceMask << 24));
        // Packed the same way, with the hit group contribution in the low 24 bits and the flags
        // above: contribution 2 with flags 1 gives 0x01000002.
        store<std::uint32_t>(bytes, base + InstanceDescContributionAndFlagsOffset,
                             (instance.instanceContributionToHitGroupIndex & 0xFFFFFF) | (instance.flags << 24));
        store<std::uint64_t>(bytes, base + InstanceDescAccelerationStructureOffset,
                             bufferAddress(instance.bottomLevelAS, addressOf));
    }
    buildInfo.instanceCount = instanceCount;
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;
    return {AccelerationStructureTopLevel, d3d12BuildFlags(preferFastBuild, preferFastTrace), instanceCount};
}

// Pads a size so that another structure can follow it in the same buffer. With the API's alignment
// of 256, 1000 becomes 1024.
std::uint64_t d3d12AccelerationStructureBytes(std::uint64_t size) {
    return roundUp(size, AccelerationStructureAlignment);
}

} // namespace Vaelo
