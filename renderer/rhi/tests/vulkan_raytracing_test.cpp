// Ray-tracing pipelines' groups and programs, and the build records of acceleration structures
// and shader binding tables, checked without a device (the test machine's Vulkan has no ray
// tracing); what such a device does when asked is checked in vulkan_pipeline_test.cpp.

#include "vaelo/vulkan_raytracing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "vaelo/vulkan_pipeline.h"
#include "vaelo/vulkan_shader.h"

namespace {

using namespace Vaelo;

struct StandInShader : VulkanShader {
    explicit StandInShader(std::uintptr_t module) { shaderModule = reinterpret_cast<VkShaderModule>(module); }
};

// Only the object's own address matters, because addressesOf matches references by pointer. The
// overrides hold no storage, so code that tried to reach the contents through map would get null.
struct StandInBuffer : RenderBuffer {
    void* map(std::uint32_t, const RenderRange*) override { return nullptr; }
    void unmap(std::uint32_t, const RenderRange*) override {}
    std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat) override { return nullptr; }
    void setName(const std::string&) override {}
};

// Each stand-in buffer lives at 0x10000 times its number.
VulkanBufferAddressOf addressesOf(const std::vector<const StandInBuffer*>& buffers) {
    // The list is captured by value, so the returned function may outlive the braced list it was
    // built from, but the buffers themselves must stay alive. The second buffer at offset 16 gives
    // 0x10000 * 2 + 16 = 0x20010.
    return [buffers](const RenderBufferReference& reference) -> VkDeviceAddress {
        for (std::size_t i = 0; i < buffers.size(); ++i) {
            if (reference.ref == buffers[i]) {
                return 0x10000 * (i + 1) + reference.offset;
            }
        }
        // A reference to a buffer outside the list, a null one included, resolves to address 0, so
        // an empty list makes all addresses 0.
        return 0;
    };
}

// Ray generation and miss symbols each become a general group of their own, in symbol order. A
// closest-hit symbol becomes a stage only, and reaches a group when a hit group names it. Three
// symbols and one hit group therefore give three stages and three groups, with the hit group last.
TEST(VulkanRaytracingPipelineState, GeneralGroupsThenHitGroups) {
    // The handle is only compared, never handed to Vulkan, so an arbitrary nonzero number will do.
    const StandInShader library(0x40);
    const RenderSpecConstant constants[] = {{1, 10}, {2, 20}};
    const RenderRaytracingPipelineLibrarySymbol symbols[] = {
        {"RayGen", RenderRaytracingShaderType::RAY_GENERATION, nullptr, nullptr, 0},
        {"MissMain", RenderRaytracingShaderType::MISS, "Miss", constants, 2},
        {"ClosestHit", RenderRaytracingShaderType::CLOSEST_HIT, nullptr, nullptr, 0},
    };
    const RenderRaytracingPipelineLibrary libraries[] = {{&library, symbols, 3}};
    const RenderRaytracingPipelineHitGroup hitGroups[] = {{"HitGroup", "ClosestHit", nullptr, nullptr}};
    RenderRaytracingPipelineDesc desc;
    desc.libraries = libraries;
    desc.librariesCount = 1;
    desc.hitGroups = hitGroups;
    desc.hitGroupsCount = 1;
    desc.maxRecursionDepth = 2;

    const VulkanRaytracingPipelineBuilder builder(desc);
    ASSERT_EQ(builder.stages.size(), 3u);
    // Stages must keep the order of the symbols, since the groups refer to them by index.
    const VkShaderStageFlagBits stageBits[] = {VK_SHADER_STAGE_RAYGEN_BIT_KHR, VK_SHADER_STAGE_MISS_BIT_KHR,
                                               VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(builder.stages[i].stage, stageBits[i]) << i;
        EXPECT_EQ(builder.stages[i].module, library.shaderModule) << i;
        // Stages run the library's function: the import name.
        EXPECT_STREQ(builder.stages[i].pName, symbols[i].importName) << i;
    }
    // A symbol without constants gets a null pointer rather than an empty specialization record.
    EXPECT_EQ(builder.stages[0].pSpecializationInfo, nullptr);
    // The values are packed as consecutive 32-bit words in the order given: entry 1 carries
    // constant ID 2, and word 1 of the data is its value, 20.
    const VkSpecializationInfo* missConstants = builder.stages[1].pSpecializationInfo;
    ASSERT_NE(missConstants, nullptr);
    ASSERT_EQ(missConstants->mapEntryCount, 2u);
    EXPECT_EQ(missConstants->pMapEntries[1].constantID, 2u);
    EXPECT_EQ(static_cast<const std::uint32_t*>(missConstants->pData)[1], 20u);

    ASSERT_EQ(builder.groups.size(), 3u);
    EXPECT_EQ(builder.groups[0].type, VK_RAY_TRACING_SHADER_GROUP_TYPE_GENERAL_KHR);
    EXPECT_EQ(builder.groups[0].generalShader, 0u);
    EXPECT_EQ(builder.groups[1].type, VK_RAY_TRACING_SHADER_GROUP_TYPE_GENERAL_KHR);
    EXPECT_EQ(builder.groups[1].generalShader, 1u);
    // Slots a group does not use need the explicit unused marker, because 0 is a valid stage index
    // and would select the ray generation stage.
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(builder.groups[i].closestHitShader, VK_SHADER_UNUSED_KHR);
        EXPECT_EQ(builder.groups[i].anyHitShader, VK_SHADER_UNUSED_KHR);
        EXPECT_EQ(builder.groups[i].intersectionShader, VK_SHADER_UNUSED_KHR);
    }
    const VkRayTracingShaderGroupCreateInfoKHR& hit = builder.groups[2];
    EXPECT_EQ(hit.type, VK_RAY_TRACING_SHADER_GROUP_TYPE_TRIANGLES_HIT_GROUP_KHR);
    EXPECT_EQ(hit.generalShader, VK_SHADER_UNUSED_KHR);
    // This is an index into the stages, not the groups. ClosestHit has no export name, so the hit
    // group finds it under its import name, as the third stage.
    EXPECT_EQ(hit.closestHitShader, 2u);
    EXPECT_EQ(hit.anyHitShader, VK_SHADER_UNUSED_KHR);
    EXPECT_EQ(hit.intersectionShader, VK_SHADER_UNUSED_KHR);

    // The miss program is found under its export name only.
    const std::unordered_map<std::string, std::uint32_t> programs = {{"RayGen", 0}, {"Miss", 1}, {"HitGroup", 2}};
    EXPECT_EQ(builder.nameProgramMap, programs);

    // The counts must agree with the vectors above. The description sets no pipeline layout, so
    // the handle stays null.
    EXPECT_EQ(builder.createInfo.stageCount, 3u);
    EXPECT_EQ(builder.createInfo.groupCount, 3u);
    EXPECT_EQ(builder.createInfo.maxPipelineRayRecursionDepth, 2u);
    EXPECT_EQ(builder.createInfo.layout, VK_NULL_HANDLE);
}

// A hit-group member that no symbol exports says so and stays unused, rather than running
// whatever stage comes first.
TEST(VulkanRaytracingPipelineState, UnknownHitGroupMemberStaysUnused) {
    // One ray generation symbol and one any-hit symbol make two stages, but only the first makes a
    // group. The two hit groups follow as groups 1 and 2.
    const StandInShader library(0x40);
    const RenderRaytracingPipelineLibrarySymbol symbols[] = {
        {"RayGen", RenderRaytracingShaderType::RAY_GENERATION, nullptr, nullptr, 0},
        {"AnyHitMain", RenderRaytracingShaderType::ANY_HIT, "AnyHit", nullptr, 0},
    };
    const RenderRaytracingPipelineLibrary libraries[] = {{&library, symbols, 2}};
    // The any-hit member is named by its import name, which is not what it exports.
    const RenderRaytracingPipelineHitGroup hitGroups[] = {{"Shadow", "Missing", "AnyHitMain", nullptr},
                                                          {"Opaque", nullptr, "AnyHit", nullptr}};
    RenderRaytracingPipelineDesc desc;
    desc.libraries = libraries;
    desc.librariesCount = 1;
    desc.hitGroups = hitGroups;
    desc.hitGroupsCount = 2;

    ::testing::internal::CaptureStderr();
    // The messages are written while the constructor runs, so the capture has to begin before it
    // and end straight after.
    const VulkanRaytracingPipelineBuilder builder(desc);
    // One line appears for each unresolved name, closest hit before any hit. Members left null,
    // such as the closest hit of Opaque, are legitimately absent and produce no message.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Hit group Shadow names Missing, which no library exports; it is left unused.\n"
              "Hit group Shadow names AnyHitMain, which no library exports; it is left unused.\n");
    ASSERT_EQ(builder.groups.size(), 3u);
    EXPECT_EQ(builder.groups[1].closestHitShader, VK_SHADER_UNUSED_KHR);
    EXPECT_EQ(builder.groups[1].anyHitShader, VK_SHADER_UNUSED_KHR);
    // AnyHit is the export name of the second symbol, so Opaque resolves to stage 1.
    EXPECT_EQ(builder.groups[2].anyHitShader, 1u);
    // A group with unresolved members still takes its place and its name. Dropping Shadow would
    // move Opaque from 2 to 1 and shift the program numbers behind it.
    EXPECT_EQ(builder.nameProgramMap.at("Shadow"), 1u);
    EXPECT_EQ(builder.nameProgramMap.at("Opaque"), 2u);
    // Any-hit symbols are stages but not programs.
    EXPECT_EQ(builder.nameProgramMap.count("AnyHit"), 0u);
}

// One indexed and one plain mesh go through a single build, then index formats, refilling and
// build flags are checked on their own. Triangles are counted from indices where there are any,
// otherwise from vertices: 300 / 3 = 100 and 301 / 3 = 100 with the odd vertex dropped, 200 in
// total.
TEST(VulkanRaytracingRecords, BottomLevelGeometriesAndPrimitiveCounts) {
    const StandInBuffer vertices;
    const StandInBuffer indices;
    RenderBottomLevelASMesh indexed;
    // Nonzero offsets show that they are added to the buffer addresses: 0x10000 + 64 = 0x10040 for
    // the vertices and 0x20000 + 16 = 0x20010 for the indices.
    indexed.vertexBuffer = {&vertices, 64};
    indexed.indexBuffer = {&indices, 16};
    indexed.vertexFormat = RenderFormat::R32G32B32_FLOAT;
    indexed.indexFormat = RenderFormat::R16_UINT;
    indexed.vertexCount = 50;
    indexed.indexCount = 300;
    indexed.vertexStride = 12;
    indexed.isOpaque = true;
    RenderBottomLevelASMesh plain;
    plain.vertexBuffer = {&vertices, 0};
    plain.vertexFormat = RenderFormat::R32G32B32_FLOAT;
    // Deliberately not a multiple of three, so that rounding down shows in the count while the
    // highest vertex index is still 301 - 1 = 300.
    plain.vertexCount = 301;
    plain.vertexStride = 16;
    const RenderBottomLevelASMesh meshes[] = {indexed, plain};

    RenderBottomLevelASBuildInfo info;
    fillVulkanBottomLevelBuildData(info, meshes, 2, true, false, addressesOf({&vertices, &indices}));
    EXPECT_EQ(info.meshCount, 2u);
    EXPECT_EQ(info.primitiveCount, 200u);
    EXPECT_TRUE(info.preferFastBuild);
    EXPECT_FALSE(info.preferFastTrace);
    // Each mesh's count stays with its geometry: one build range per geometry.
    const std::span<const std::uint32_t> counts = vulkanBottomLevelPrimitiveCounts(info);
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(counts[0], 100u);
    EXPECT_EQ(counts[1], 100u);

    // A span owns nothing, so these geometries are inspected before info is filled again further
    // down.
    const std::span<const VkAccelerationStructureGeometryKHR> geometries = vulkanBottomLevelGeometries(info);
    ASSERT_EQ(geometries.size(), 2u);
    const VkAccelerationStructureGeometryKHR& first = geometries[0];
    EXPECT_EQ(first.sType, VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR);
    EXPECT_EQ(first.geometryType, VK_GEOMETRY_TYPE_TRIANGLES_KHR);
    // The bit against duplicate any-hit calls is set on both geometries; the opaque bit follows
    // the mesh's isOpaque, so the second geometry lacks it.
    EXPECT_EQ(first.flags,
              VkGeometryFlagsKHR(VK_GEOMETRY_NO_DUPLICATE_ANY_HIT_INVOCATION_BIT_KHR | VK_GEOMETRY_OPAQUE_BIT_KHR));
    const VkAccelerationStructureGeometryTrianglesDataKHR& triangles = first.geometry.triangles;
    EXPECT_EQ(triangles.sType, VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_TRIANGLES_DATA_KHR);
    EXPECT_EQ(triangles.vertexFormat, VK_FORMAT_R32G32B32_SFLOAT);
    EXPECT_EQ(triangles.vertexData.deviceAddress, 0x10040u);
    EXPECT_EQ(triangles.vertexStride, 12u);
    // Vulkan wants the highest vertex index here, not the number of vertices: 50 - 1 = 49.
    EXPECT_EQ(triangles.maxVertex, 49u);
    EXPECT_EQ(triangles.indexType, VK_INDEX_TYPE_UINT16);
    EXPECT_EQ(triangles.indexData.deviceAddress, 0x20010u);
    EXPECT_EQ(triangles.transformData.deviceAddress, 0u);

    const VkAccelerationStructureGeometryKHR& second = geometries[1];
    EXPECT_EQ(second.flags, VkGeometryFlagsKHR(VK_GEOMETRY_NO_DUPLICATE_ANY_HIT_INVOCATION_BIT_KHR));
    EXPECT_EQ(second.geometry.triangles.maxVertex, 300u);
    // Without an index buffer the type must say so, because the default index format of the mesh
    // means nothing then.
    EXPECT_EQ(second.geometry.triangles.indexType, VK_INDEX_TYPE_NONE_KHR);
    EXPECT_EQ(second.geometry.triangles.indexData.deviceAddress, 0u);

    struct IndexCase {
        RenderFormat format;
        VkIndexType type;
    };
    // The last case is a format Vulkan cannot use for indices. It maps to the enum's out-of-range
    // end value instead of quietly passing for a supported type.
    for (const IndexCase& index : {IndexCase{RenderFormat::R32_UINT, VK_INDEX_TYPE_UINT32},
                                   IndexCase{RenderFormat::R16_UINT, VK_INDEX_TYPE_UINT16},
                                   IndexCase{RenderFormat::R8_UINT, VK_INDEX_TYPE_UINT8_EXT},
                                   IndexCase{RenderFormat::R32_SINT, VK_INDEX_TYPE_MAX_ENUM}}) {
        RenderBottomLevelASMesh mesh = indexed;
        mesh.indexFormat = index.format;
        RenderBottomLevelASBuildInfo single;
        // With no buffers listed, all addresses come out as 0. The expected index types still
        // appear, so the type depends on the mesh having an index buffer reference and not on the
        // address found for it.
        fillVulkanBottomLevelBuildData(single, &mesh, 1, false, true, addressesOf({}));
        ASSERT_EQ(vulkanBottomLevelGeometries(single).size(), 1u);
        EXPECT_EQ(vulkanBottomLevelGeometries(single)[0].geometry.triangles.indexType, index.type)
            << renderFormatName(index.format);
    }

    // Refilling with fewer meshes leaves nothing of the earlier build behind.
    fillVulkanBottomLevelBuildData(info, &plain, 1, false, false, addressesOf({&vertices}));
    // The build data is one geometry record plus one 32-bit count per mesh, so going from two
    // meshes to one must halve it.
    EXPECT_EQ(info.buildData.size(), sizeof(VkAccelerationStructureGeometryKHR) + sizeof(std::uint32_t));
    EXPECT_EQ(info.primitiveCount, 100u);
    // An info that was never filled yields an empty span. The temporary is gone after this
    // statement, so only emptiness is asked of it.
    EXPECT_TRUE(vulkanBottomLevelPrimitiveCounts(RenderBottomLevelASBuildInfo{}).empty());

    EXPECT_EQ(toVkBuildFlags(false, false), 0u);
    // The two preferences are translated independently: asking for both sets both bits, with
    // neither winning over the other.
    EXPECT_EQ(toVkBuildFlags(true, true),
              VkBuildAccelerationStructureFlagsKHR(VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_BUILD_BIT_KHR |
                                                   VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR));
}

// Instances are written as packed 64-byte Vulkan records. The first has values too wide for their
// bit fields, to show that each is cut to its own field and does not spill into its neighbour; the
// second leaves nearly everything at its default.
TEST(VulkanRaytracingRecords, TopLevelInstancesInVulkanLayout) {
    const StandInBuffer structures;
    RenderTopLevelASInstance instances[2];
    instances[0].bottomLevelAS = {&structures, 0x100};
    // Custom index and table offset have 24 bits, mask and flags 8. So (1 << 24) + 1 becomes 1, (1
    // << 24) + 5 becomes 5, 0x1FF becomes 0xFF and 0x102 becomes 0x02.
    instances[0].instanceID = (1u << 24) + 1;
    instances[0].instanceMask = 0x1FF;
    instances[0].instanceContributionToHitGroupIndex = (1u << 24) + 5;
    instances[0].flags = 0x102;
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 4; ++column) {
            // Each element gets a different number, so swapped rows and columns would show: [1][0]
            // is 4, where a transposed matrix would hold 1.
            instances[0].transform[row][column] = float(row * 4 + column);
        }
    }
    instances[1].instanceID = 7;

    RenderTopLevelASBuildInfo info;
    // Junk larger than the result must be replaced, not appended to or left at the end: two
    // instances take 2 * 64 = 128 bytes.
    info.instancesBufferData.assign(512, 0xCD);
    fillVulkanTopLevelInstanceData(info, instances, 2, false, true, addressesOf({&structures}));
    EXPECT_EQ(info.instanceCount, 2u);
    EXPECT_FALSE(info.preferFastBuild);
    EXPECT_TRUE(info.preferFastTrace);
    ASSERT_EQ(info.instancesBufferData.size(), 128u);

    VkAccelerationStructureInstanceKHR first;
    // The records are copied out because a byte vector holds no instance objects that could be
    // referred to directly.
    std::memcpy(&first, info.instancesBufferData.data(), sizeof(first));
    EXPECT_EQ(first.instanceCustomIndex, 1u);
    EXPECT_EQ(first.mask, 0xFFu);
    EXPECT_EQ(first.instanceShaderBindingTableRecordOffset, 5u);
    EXPECT_EQ(first.flags, 0x02u);
    EXPECT_EQ(first.accelerationStructureReference, 0x10100u);
    EXPECT_EQ(first.transform.matrix[2][3], 11.0f);
    EXPECT_EQ(first.transform.matrix[1][0], 4.0f);
    // The bit fields sit where Vulkan reads them: the id in the low 24 bits of word 12.
    std::uint32_t word12 = 0;
    std::memcpy(&word12, info.instancesBufferData.data() + 48, 4);
    // The 3x4 float matrix takes the first 48 bytes. The next word has the mask in its top 8 bits
    // and the index below it: 0xFF << 24 | 1.
    EXPECT_EQ(word12, 0xFF000001u);

    VkAccelerationStructureInstanceKHR second;
    std::memcpy(&second, info.instancesBufferData.data() + 64, sizeof(second));
    EXPECT_EQ(second.instanceCustomIndex, 7u);
    // An instance without a bottom-level structure gets reference 0, and its unset transform is
    // copied as zeros, with no identity matrix put in its place.
    EXPECT_EQ(second.accelerationStructureReference, 0u);
    EXPECT_EQ(second.transform.matrix[0][0], 0.0f);
}

// Handles of 32 bytes whose bytes all hold the group's number plus one.
std::vector<std::uint8_t> numberedHandles(std::uint32_t groupCount) {
    std::vector<std::uint8_t> handles;
    for (std::uint32_t group = 0; group < groupCount; ++group) {
        // Adding one keeps group 0's handle distinguishable from zeroed padding and from entries
        // that received no handle.
        handles.insert(handles.end(), 32, static_cast<std::uint8_t>(group + 1));
    }
    return handles;
}

std::uint8_t entryAt(const RenderShaderBindingTableInfo& info, std::uint64_t offset) {
    // The checked access throws when the table is shorter than expected, so the test fails instead
    // of reading past the end.
    return info.tableBufferData.at(offset);
}

// The 32-byte handles are placed 64 bytes apart, group after group: one ray generation entry at 0,
// two miss entries from 64, three hit entries from 64 + 2 * 64 = 192, ending at 384.
TEST(VulkanRaytracingRecords, ShaderBindingTableLayout) {
    const VulkanShaderGroupHandleLayout layout = {32, 32, 64};
    const std::uint32_t rayGen[] = {0};
    const std::uint32_t miss[] = {1, 2};
    // Descending numbers show that entries follow the order of the list and not that of the
    // pipeline's groups: program 5 comes first, so byte 192 holds 6.
    const std::uint32_t hit[] = {5, 4, 3};
    RenderShaderBindingGroups groups;
    groups.rayGen = {rayGen, 1};
    groups.miss = {miss, 2};
    groups.hitGroup = {hit, 3};

    RenderShaderBindingTableInfo info;
    fillVulkanShaderBindingTable(info, groups, numberedHandles(6), layout);
    const RenderShaderBindingGroupsInfo& placed = info.groups;
    EXPECT_EQ(placed.rayGen.offset, 0u);
    EXPECT_EQ(placed.miss.offset, 64u);
    EXPECT_EQ(placed.hitGroup.offset, 192u);
    EXPECT_EQ(placed.rayGen.size, 64u);
    EXPECT_EQ(placed.miss.size, 128u);
    EXPECT_EQ(placed.hitGroup.size, 192u);
    for (const RenderShaderBindingGroupInfo* group : {&placed.rayGen, &placed.miss, &placed.hitGroup}) {
        EXPECT_EQ(group->stride, 64u);
        EXPECT_EQ(group->startIndex, 0u);
    }
    // No callable programs were given, so the whole record is zero, the stride included.
    EXPECT_EQ(placed.callable.offset, 0u);
    EXPECT_EQ(placed.callable.size, 0u);
    EXPECT_EQ(placed.callable.stride, 0u);
    // 384 bytes of entries in a table of whole 256-byte steps.
    ASSERT_EQ(info.tableBufferData.size(), 512u);

    // Each entry holds its program's handle, and the padding after it stays zero.
    EXPECT_EQ(entryAt(info, 0), 1);
    EXPECT_EQ(entryAt(info, 31), 1);
    EXPECT_EQ(entryAt(info, 32), 0);
    EXPECT_EQ(entryAt(info, 64), 2);
    // The last handle byte of the second miss entry: program 2, hence the value 3.
    EXPECT_EQ(entryAt(info, 128 + 31), 3);
    EXPECT_EQ(entryAt(info, 192), 6);
    EXPECT_EQ(entryAt(info, 256), 5);
    EXPECT_EQ(entryAt(info, 320), 4);
    EXPECT_EQ(entryAt(info, 384), 0);
}

TEST(VulkanRaytracingRecords, EmptyGroupsAndUnknownProgramsStayZero) {
    const VulkanShaderGroupHandleLayout layout = {32, 32, 64};
    // A program the pipeline does not have (NotFound, or past its groups) gets no handle.
    const std::uint32_t rayGen[] = {0};
    // Only programs 0 and 1 have handles below. The valid one sits between two unknown ones, to
    // show that an entry without a handle keeps its slot and does not shift the others.
    const std::uint32_t hit[] = {RenderPipelineProgram::NotFound, 1, 2};
    RenderShaderBindingGroups groups;
    groups.rayGen = {rayGen, 1};
    groups.hitGroup = {hit, 3};

    RenderShaderBindingTableInfo info;
    // Stale table bytes and a stale miss record stand in for an earlier, larger build; both must
    // be wiped by the refill.
    info.tableBufferData.assign(1024, 0xEE);
    info.groups.miss = {1, 2, 3, 4};
    fillVulkanShaderBindingTable(info, groups, numberedHandles(2), layout);
    for (const RenderShaderBindingGroupInfo* group : {&info.groups.miss, &info.groups.callable}) {
        EXPECT_EQ(group->offset, 0u);
        EXPECT_EQ(group->size, 0u);
        EXPECT_EQ(group->stride, 0u);
        EXPECT_EQ(group->startIndex, 0u);
    }
    // An empty miss group takes up no space, so the hit group starts right after the single ray
    // generation entry.
    EXPECT_EQ(info.groups.hitGroup.offset, 64u);
    // Ray generation and hit groups, 256 bytes, are exactly one step.
    ASSERT_EQ(info.tableBufferData.size(), 256u);
    EXPECT_EQ(entryAt(info, 64), 0);
    // Program 1 is the second hit entry, at 64 + 64 = 128, and its handle bytes are 2.
    EXPECT_EQ(entryAt(info, 128), 2);
    EXPECT_EQ(entryAt(info, 192), 0);
    // The bytes are unsigned, so a sum of zero proves that each one from the third hit entry to
    // the end of the table is zero.
    EXPECT_EQ(std::accumulate(info.tableBufferData.begin() + 192, info.tableBufferData.end(), 0), 0);

    struct SizeCase {
        std::uint64_t size;
        std::uint64_t buffer;
    };
    // Sizes round up to a multiple of 256. Zero stays zero, and an exact multiple gains no extra
    // step.
    for (const SizeCase& size : {SizeCase{0, 0}, SizeCase{1, 256}, SizeCase{256, 256}, SizeCase{257, 512}}) {
        EXPECT_EQ(vulkanBuildBufferSize(size.size), size.buffer) << size.size;
    }
}

} // namespace
