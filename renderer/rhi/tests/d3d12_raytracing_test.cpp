/*
 * Checks the names, tables and buffers that ray tracing hands to D3D12, using plain memory and
 * invented addresses. The state object plan turns libraries and hit groups into exports and an
 * ordered list of programs. Shader table records are then laid out from program indices, shader
 * identifiers and root arguments, and those arguments come from the positions of descriptor sets
 * in their heaps. The acceleration structure tests fill geometry and instance buffers and read
 * single fields back at fixed byte offsets, since the layout itself is what has to be right.
 */
#include "vaelo/d3d12_raytracing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/utf_conversion.h"
#include "vaelo/d3d12_values.h"
#include "vaelo/render_device.h"

namespace {

using namespace Vaelo;
using namespace Vaelo::D3D12Value;

// Copying the bytes avoids the alignment and aliasing rules that a pointer cast would break.
// Nothing checks the range, so the tests check the size of a buffer before they load from it.
template <typename T> T load(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(value));
    return value;
}

TEST(D3D12StateObject, HitGroupsTakeInTheirMembersAsPrograms) {
    const RenderRaytracingPipelineLibrarySymbol symbols[] = {
        {"RayGen", RenderRaytracingShaderType::RAY_GENERATION, nullptr, nullptr, 0},
        {"MissMain", RenderRaytracingShaderType::MISS, "Miss", nullptr, 0},
        {"ClosestHit", RenderRaytracingShaderType::CLOSEST_HIT, nullptr, nullptr, 0},
        {"AnyHit", RenderRaytracingShaderType::ANY_HIT, nullptr, nullptr, 0},
    };
    const RenderRaytracingPipelineLibrary library = {nullptr, symbols, 4};
    const RenderRaytracingPipelineHitGroup hitGroups[] = {
        {"HitGroup", "ClosestHit", nullptr, nullptr},
        // A member no export provides removes nothing.
        {"ShadowGroup", nullptr, "AnyHit", "Intersect"},
    };
    RenderRaytracingPipelineDesc desc;
    desc.libraries = &library;
    desc.librariesCount = 1;
    desc.hitGroups = hitGroups;
    desc.hitGroupsCount = 2;
    desc.stateUpdateEnabled = true;

    D3D12StateObjectPlan plan;
    planD3D12StateObject(desc, plan);
    // One library, two hit groups and eight further subobjects.
    EXPECT_EQ(plan.subobjectCount(), 1u + 2u + 8u);
    EXPECT_EQ(plan.stateObjectFlags, StateObjectFlagAllowAdditions);
    ASSERT_EQ(plan.libraries.size(), 1u);
    ASSERT_EQ(plan.libraries[0].exports.size(), 4u);
    // Published under the export name, taken from the import name.
    EXPECT_EQ(plan.libraries[0].exports[1].name, u"Miss");
    EXPECT_EQ(plan.libraries[0].exports[1].importName, u"MissMain");
    EXPECT_EQ(plan.libraries[0].exports[0].name, u"RayGen");
    EXPECT_EQ(plan.libraries[0].exports[0].importName, u"RayGen");
    ASSERT_EQ(plan.hitGroups.size(), 2u);
    EXPECT_EQ(plan.hitGroups[0].closestHit, u"ClosestHit");
    // A member given as null becomes an empty name in the plan.
    EXPECT_TRUE(plan.hitGroups[0].anyHit.empty());
    EXPECT_EQ(plan.hitGroups[1].intersection, u"Intersect");
    // ClosestHit and AnyHit are taken in by groups and drop out as programs of their own. Four
    // exports less two members plus two groups leave four names, with the exports first and the
    // groups after them.
    EXPECT_EQ(plan.programNames, (std::vector<std::u16string>{u"RayGen", u"Miss", u"HitGroup", u"ShadowGroup"}));

    desc.stateUpdateEnabled = false;
    desc.hitGroupsCount = 0;
    planD3D12StateObject(desc, plan);
    EXPECT_EQ(plan.stateObjectFlags, StateObjectFlagNone);
    // Four again, but for another reason: without groups no export is taken in, so all four stay
    // programs. The plan is reused, so the names of the first call must be gone.
    EXPECT_EQ(plan.programNames.size(), 4u);

    // Names must be well-formed UTF-8.
    const RenderRaytracingPipelineLibrarySymbol broken = {"\xC3", RenderRaytracingShaderType::MISS, nullptr, nullptr,
                                                          0};
    const RenderRaytracingPipelineLibrary brokenLibrary = {nullptr, &broken, 1};
    desc.libraries = &brokenLibrary;
    // The byte 0xC3 opens a two-byte sequence that the end of the string cuts off, so planning
    // throws instead of going on with an altered name.
    EXPECT_THROW(planD3D12StateObject(desc, plan), win32::Utf8ConversionException);
}

TEST(D3D12StateObject, UnknownProgramNamesAreNotFound) {
    D3D12ProgramNames names;
    names.add("RayGen");
    names.add("Miss");
    // The index is the position in the order of the add calls.
    EXPECT_EQ(names.find("RayGen").programIndex, 0u);
    EXPECT_EQ(names.find("Miss").programIndex, 1u);
    EXPECT_EQ(names.find("Hit").programIndex, RenderPipelineProgram::NotFound);
    EXPECT_EQ(RenderPipelineProgram::NotFound, 0xFFFFFFFFu);
    EXPECT_EQ(D3D12ProgramNames().find("RayGen").programIndex, RenderPipelineProgram::NotFound);
}

TEST(D3D12ShaderBindingTable, RecordsHoldTheIdentifierAndOneArgumentPerRootParameter) {
    const std::uint32_t rayGen[] = {0};
    const std::uint32_t miss[] = {1, 0};
    RenderShaderBindingGroups groups;
    groups.rayGen = {rayGen, 1};
    groups.miss = {miss, 2};
    D3D12ShaderTableLayout layout = planD3D12ShaderTable(3, groups);
    // A record is a 32-byte identifier plus 8 bytes per argument, rounded up to 64: 32 + 3 * 8 =
    // 56 gives 64. D3D12 asks for 64-byte alignment at the start of a table, so with this rounding
    // each group can follow the last one without a gap.
    EXPECT_EQ(layout.recordSize, 64u);
    EXPECT_EQ(layout.groups.rayGen.offset, 0u);
    EXPECT_EQ(layout.groups.rayGen.size, 64u);
    EXPECT_EQ(layout.groups.miss.offset, 64u);
    EXPECT_EQ(layout.groups.miss.size, 128u);
    EXPECT_EQ(layout.groups.miss.stride, 64u);
    EXPECT_EQ(layout.groups.miss.startIndex, 0u);
    // A group without programs takes no room.
    EXPECT_EQ(layout.groups.hitGroup.size, 0u);
    EXPECT_EQ(layout.groups.hitGroup.stride, 0u);
    EXPECT_EQ(layout.groups.callable.offset, 0u);
    // Three records make 192 bytes, and the whole table is rounded up to a multiple of 256.
    EXPECT_EQ(layout.tableSize, 256u);
    // Five arguments need 32 + 40 = 72 bytes, which no longer fit in 64. Without arguments the
    // 32-byte identifier still takes a full 64.
    EXPECT_EQ(planD3D12ShaderTable(5, groups).recordSize, 128u);
    EXPECT_EQ(planD3D12ShaderTable(0, groups).recordSize, 64u);
    EXPECT_EQ(planD3D12ShaderTable(5, RenderShaderBindingGroups()).tableSize, 0u);

    std::uint8_t identifier0[32];
    std::uint8_t identifier1[32];
    std::memset(identifier0, 0xA0, sizeof(identifier0));
    std::memset(identifier1, 0xB1, sizeof(identifier1));
    const void* identifiers[] = {identifier0, identifier1};
    // The zero in the middle must keep its place: leaving it out would move 0x3333 from byte 48 to
    // byte 40.
    const std::uint64_t arguments[] = {0x1111, 0, 0x3333};
    // An index no program has (a look-up that found nothing) leaves its record empty.
    const std::uint32_t hits[] = {RenderPipelineProgram::NotFound, 2, 1};
    groups.hitGroup = {hits, 3};
    RenderShaderBindingTableInfo info;
    // The buffer starts too large and full of old bytes. Filling must cut it to size and clear it,
    // or 0xEE would show up in the padding and in the empty records.
    info.tableBufferData.assign(1024, 0xEE);
    fillD3D12ShaderBindingTable(info, groups, 3, identifiers, arguments);
    // Six records of 64 bytes make 384, rounded up to 512.
    ASSERT_EQ(info.tableBufferData.size(), 512u);
    EXPECT_EQ(info.groups.hitGroup.offset, 192u);
    const std::vector<std::uint8_t>& table = info.tableBufferData;
    EXPECT_EQ(std::memcmp(table.data(), identifier0, 32), 0);
    EXPECT_EQ(load<std::uint64_t>(table, 32), 0x1111u);
    EXPECT_EQ(load<std::uint64_t>(table, 40), 0u);
    EXPECT_EQ(load<std::uint64_t>(table, 48), 0x3333u);
    EXPECT_EQ(load<std::uint64_t>(table, 56), 0u);
    EXPECT_EQ(std::memcmp(table.data() + 64, identifier1, 32), 0);
    EXPECT_EQ(std::memcmp(table.data() + 128, identifier0, 32), 0);
    // These are the records of the first two hit entries. Their arguments are zero as well as
    // their identifiers, and D3D12 runs no shader for a zero identifier.
    for (std::size_t offset = 192; offset < 320; ++offset) {
        ASSERT_EQ(table[offset], 0) << offset;
    }
    // The third hit record starts at 192 + 2 * 64 = 320, and its arguments follow the identifier
    // at 352.
    EXPECT_EQ(std::memcmp(table.data() + 320, identifier1, 32), 0);
    EXPECT_EQ(load<std::uint64_t>(table, 352), 0x1111u);
}

TEST(D3D12ShaderBindingTable, LocalRootArgumentsPointAtEachSetsShaderVisibleDescriptors) {
    D3D12DescriptorHeapSpace viewHeap;
    viewHeap.open(256, 32, {0, 0, 0x10000});
    D3D12DescriptorHeapSpace samplerHeap;
    samplerHeap.open(64, 16, {0, 0, 0x80000});
    // Slots taken in advance keep the sets from starting at 0, so an offset left out of an address
    // would be noticed.
    viewHeap.allocate(10);
    samplerHeap.allocate(3);

    const RenderDescriptorRange viewRanges[] = {{RenderDescriptorRangeType::TEXTURE, 2, 0, nullptr}};
    const RenderDescriptorRange mixedRanges[] = {
        {RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 0, nullptr},
        {RenderDescriptorRangeType::SAMPLER, 1, 0, nullptr},
    };
    const RenderDescriptorSetDesc setDescs[] = {{viewRanges, 1, false, 0}, {mixedRanges, 2, false, 0}};
    // Building a set takes its slots from the heaps, so the order matters: set0 gets view slots 10
    // and 11, then set1 gets view slot 12 and sampler slot 3.
    const D3D12DescriptorSetSlots set0(setDescs[0], viewHeap, samplerHeap);
    const D3D12DescriptorSetSlots set1(setDescs[1], viewHeap, samplerHeap);

    const RenderPushConstantRange push = {0, 0, 0, 4, RenderShaderStageFlag::RAY_GENERATION};
    RenderPipelineLayoutDesc desc;
    desc.pushConstantRanges = &push;
    desc.pushConstantRangesCount = 1;
    desc.descriptorSetDescs = setDescs;
    desc.descriptorSetDescsCount = 2;
    desc.isLocal = true;
    D3D12RootSignaturePlan plan;
    const D3D12PipelineLayoutValues layout = planD3D12RootSignature(desc, plan);
    ASSERT_EQ(layout.rootParameterCount, 4u);

    // The list starts with the wrong length and with junk, so the planner has to resize it to four
    // and overwrite the push constant entry with 0.
    std::vector<std::uint64_t> arguments = {7, 7, 7, 7, 7, 7};
    const D3D12DescriptorSetSlots* sets[] = {&set0, &set1};
    planD3D12LocalRootArguments(
        layout, [&](std::uint32_t j) { return sets[j]; }, viewHeap, samplerHeap, arguments);
    // Parameter 0 is the push constants and has no address. The others are the heap's start plus
    // slot times descriptor size, 32 bytes for views and 16 for samplers.
    EXPECT_EQ(arguments, (std::vector<std::uint64_t>{0, 0x10000 + 10 * 32, 0x10000 + 12 * 32, 0x80000 + 3 * 16}));

    // A set not given supplies nothing.
    planD3D12LocalRootArguments(
        layout, [&](std::uint32_t j) { return j == 0 ? nullptr : sets[j]; }, viewHeap, samplerHeap, arguments);
    // The entry of the absent set becomes 0 and the later ones do not move up, so each argument
    // still lines up with its root parameter.
    EXPECT_EQ(arguments, (std::vector<std::uint64_t>{0, 0, 0x10000 + 12 * 32, 0x80000 + 3 * 16}));
}

// Carries just an address; the overrides do nothing and are there because the interface demands
// them.
struct AddressedBuffer : RenderBuffer {
    std::uint64_t address = 0;

    void* map(std::uint32_t, const RenderRange*) override { return nullptr; }
    void unmap(std::uint32_t, const RenderRange*) override {}
    std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat) override { return nullptr; }
    void setName(const std::string&) override {}
};

// The cast is unchecked, so the buffers given to the fill functions in these tests must be of the
// type above.
std::uint64_t addressOf(const RenderBuffer& buffer) {
    return static_cast<const AddressedBuffer&>(buffer).address;
}

TEST(D3D12AccelerationStructures, GeometryDescriptionsOfEachMesh) {
    AddressedBuffer vertices;
    vertices.address = 0x100000;
    AddressedBuffer indices;
    indices.address = 0x200000;
    RenderBottomLevelASMesh meshes[2];
    meshes[0].indexBuffer = {&indices, 0x40};
    meshes[0].vertexBuffer = {&vertices, 0x80};
    meshes[0].indexFormat = RenderFormat::R32_UINT;
    meshes[0].vertexFormat = RenderFormat::R32G32B32_FLOAT;
    meshes[0].indexCount = 36;
    meshes[0].vertexCount = 24;
    meshes[0].vertexStride = 12;
    meshes[0].isOpaque = true;
    // Without an index buffer the geometry has index address 0.
    meshes[1].vertexBuffer = {&vertices, 0};
    meshes[1].vertexFormat = RenderFormat::R32G32B32_FLOAT;
    meshes[1].vertexCount = 3;
    meshes[1].vertexStride = 16;

    RenderBottomLevelASBuildInfo info;
    const D3D12BuildInputs inputs = fillD3D12BottomLevelBuildData(info, meshes, 2, true, false, addressOf);
    EXPECT_EQ(inputs.type, AccelerationStructureBottomLevel);
    EXPECT_EQ(inputs.flags, BuildFlagPreferFastBuild);
    EXPECT_EQ(inputs.count, 2u);
    EXPECT_EQ(info.meshCount, 2u);
    EXPECT_TRUE(info.preferFastBuild);
    EXPECT_FALSE(info.preferFastTrace);
    // Two geometry descriptions of 56 bytes each, so the fields of the second mesh are read at 56
    // plus their offset.
    ASSERT_EQ(info.buildData.size(), 112u);
    const std::vector<std::uint8_t>& bytes = info.buildData;
    EXPECT_EQ(load<std::uint32_t>(bytes, 0), GeometryTypeTriangles);
    EXPECT_EQ(load<std::uint32_t>(bytes, 4), GeometryFlagOpaque | GeometryFlagNoDuplicateAnyHitInvocation);
    // The transform address; 0 means that the vertices are used as they are.
    EXPECT_EQ(load<std::uint64_t>(bytes, 8), 0u);
    EXPECT_EQ(load<std::uint32_t>(bytes, 16), 42u);
    EXPECT_EQ(load<std::uint32_t>(bytes, 20), 6u);
    EXPECT_EQ(load<std::uint32_t>(bytes, 24), 36u);
    EXPECT_EQ(load<std::uint32_t>(bytes, 28), 24u);
    // The address is that of the buffer plus the offset in the reference: 0x200000 + 0x40.
    EXPECT_EQ(load<std::uint64_t>(bytes, 32), 0x200040u);
    EXPECT_EQ(load<std::uint64_t>(bytes, 40), 0x100080u);
    EXPECT_EQ(load<std::uint64_t>(bytes, 48), 12u);
    EXPECT_EQ(load<std::uint32_t>(bytes, 56 + 4), GeometryFlagNoDuplicateAnyHitInvocation);
    EXPECT_EQ(load<std::uint64_t>(bytes, 56 + 32), 0u);
    EXPECT_EQ(load<std::uint64_t>(bytes, 56 + 40), 0x100000u);

    EXPECT_EQ(d3d12BuildFlags(false, true), BuildFlagPreferFastTrace);
    EXPECT_EQ(d3d12AccelerationStructureBytes(1), 256u);
    EXPECT_EQ(d3d12AccelerationStructureBytes(256), 256u);
    // Sizes round up to 256 in 64 bits; a 32-bit step would lose the part above 2^32.
    EXPECT_EQ(d3d12AccelerationStructureBytes(0x1'0000'0001), 0x1'0000'0100u);
}

TEST(D3D12AccelerationStructures, InstanceRecordsPackTheirBitFields) {
    AddressedBuffer structures;
    structures.address = 0x300000;
    RenderTopLevelASInstance instances[5];
    instances[1].bottomLevelAS = {&structures, 0x100};
    instances[1].instanceID = (1u << 24) + 1;
    instances[1].instanceMask = 0xFF;
    instances[1].instanceContributionToHitGroupIndex = 0x123456;
    instances[1].flags = 0x4;
    instances[1].transform[0][0] = 1.0f;
    instances[1].transform[2][3] = -5.5f;

    RenderTopLevelASInstance one = instances[1];
    RenderTopLevelASBuildInfo info;
    fillD3D12TopLevelInstanceData(info, &one, 1, false, false, addressOf);
    // One instance record has 64 bytes, and the buffer is rounded up to 256. Five records need 320
    // and so get 512.
    ASSERT_EQ(info.instancesBufferData.size(), 256u);
    EXPECT_EQ(load<float>(info.instancesBufferData, 0), 1.0f);
    // The transform is stored row by row with four floats to a row, so row 2, column 3 is float
    // 11, at byte 44.
    EXPECT_EQ(load<float>(info.instancesBufferData, 44), -5.5f);
    // The ID field has 24 bits, so (1 << 24) + 1 is stored as 1, and the mask 0xFF fills the top
    // byte.
    EXPECT_EQ(load<std::uint32_t>(info.instancesBufferData, 48), 0xFF000001u);
    // The hit group contribution takes the lower 24 bits, with the flags 0x4 in the top byte.
    EXPECT_EQ(load<std::uint32_t>(info.instancesBufferData, 52), 0x04123456u);
    EXPECT_EQ(load<std::uint64_t>(info.instancesBufferData, 56), 0x300100u);
    EXPECT_EQ(info.instancesBufferData[64], 0);

    // The same info is filled again, and its first record now belongs to an instance left at its
    // defaults. The address 0x300100 from the first call must therefore be gone from byte 56.
    const D3D12BuildInputs inputs = fillD3D12TopLevelInstanceData(info, instances, 5, true, true, addressOf);
    EXPECT_EQ(inputs.type, AccelerationStructureTopLevel);
    EXPECT_EQ(inputs.flags, BuildFlagPreferFastBuild | BuildFlagPreferFastTrace);
    EXPECT_EQ(info.instanceCount, 5u);
    EXPECT_EQ(info.instancesBufferData.size(), 512u);
    // An instance without a bottom-level structure points nowhere.
    EXPECT_EQ(load<std::uint64_t>(info.instancesBufferData, 56), 0u);
    EXPECT_EQ(load<std::uint64_t>(info.instancesBufferData, 64 + 56), 0x300100u);
}

} // namespace
