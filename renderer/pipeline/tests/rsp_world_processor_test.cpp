// The RSP world pass on the recording device: the vertex range and weights it takes, the
// output offsets it advances, the bindings it makes and what it records.

#include "vaelo/rsp_world_processor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vaelo/render_worker.h"
#include "vaelo/shader_library.h"
#include "vaelo/testing/mock_render_device.h"

namespace Vaelo {
namespace {

using testing::mockNameOf;
using testing::MockObject;
using testing::MockRenderDevice;

// Runs the world pass without a GPU: `vertices` sets up the input, `prepare` picks the range and
// binds the buffers, and `record` returns what the dispatch puts on the command list. Tests check
// the mock device's log and the processor's constants, so nothing is transformed.
class RSPWorldPass : public ::testing::Test {
protected:
    void SetUp() override { data.reset(); }

    // `count` vertices, each on model matrix 0, with buffers the upload would have made; the
    // colour record gets `colorViews` formatted views.
    void vertices(std::uint32_t count, std::uint32_t colorViews = 2) {
        data.positions.assign(count, {1, 2, 3});
        data.velocities.assign(count, {0, 0, 0});
        data.colors.assign(count, {0, 0, 127, 0});
        data.worldIndices.assign(count, 0);
        const auto make = [&](std::uint32_t record, std::vector<RenderFormat> formats) {
            BufferPair& pair = buffers[record];
            pair.capacity = 4096;
            // The old views go first, before the assignment below replaces the buffer they were
            // made from.
            pair.views.clear();
            pair.gpuBuffer = device.createBuffer(
                {4096, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED, false});
            for (RenderFormat format : formats) {
                pair.views.push_back(pair.gpuBuffer->createBufferFormattedView(format));
            }
        };
        make(PositionsBuffer, {RenderFormat::R16_SINT});
        make(VelocitiesBuffer, {RenderFormat::R16_SINT});
        // The second view reads the same bytes as signed numbers, and it is the one the normals
        // are bound through. Passing 1 for `colorViews` leaves it out.
        make(ColorsBuffer, colorViews == 2 ? std::vector{RenderFormat::R8_UINT, RenderFormat::R8_SINT}
                                           : std::vector{RenderFormat::R8_UINT});
        make(WorldIndicesBuffer, {RenderFormat::R16_UINT});
        // Matrices are bound as structured buffers with a stride, so these records need no
        // formatted view.
        for (std::uint32_t record : {WorldMatricesBuffer, InvTWorldMatricesBuffer, PrevWorldMatricesBuffer}) {
            make(record, {});
        }
        data.ensureRSPOutputs(&worker, 0, outputs);
    }

    void prepare(float prevWeight = 0.25f, float curWeight = 0.75f) {
        processor.prepare({&worker, &data, &buffers, &outputs, prevWeight, curWeight});
    }

    // The command-list lines recorded by one recordDispatch.
    std::vector<std::string> record() {
        // This also drops the descriptor writes of an earlier `prepare`, so a test that wants
        // `binding` has to call it before `record`.
        device.log().clear();
        worker.commandList->begin();
        processor.recordDispatch(&worker, library, outputs);
        worker.commandList->end();
        std::vector<std::string> lines;
        for (const std::string& call : device.log().calls) {
            // `rfind` with position 0 is a prefix test: it keeps the calls made on a command list
            // and drops those on the device and other objects. The begin and end lines come from
            // this helper, not from the processor.
            if (call.rfind("list#", 0) == 0 && call.find(" begin") == std::string::npos &&
                call.find(" end") == std::string::npos) {
                // Cuts the list's name off, so "list#1 dispatch 2 1 1" becomes "dispatch 2 1 1".
                lines.push_back(call.substr(call.find(' ') + 1));
            }
        }
        return lines;
    }

    // The descriptor write of binding `index` made by the last prepare.
    std::string binding(std::uint32_t index) {
        // The spaces on both sides keep binding 1 from matching binding 10 or 11.
        const std::string prefix = " setBuffer " + std::to_string(index) + " ";
        std::string found;
        for (const std::string& call : device.log().calls) {
            if (call.find(prefix) != std::string::npos) {
                // Later matches overwrite earlier ones, so the last write wins. The text starts at
                // "setBuffer", without the name of the set, and stays empty if the binding was not
                // written since the log was last cleared.
                found = call.substr(call.find(prefix) + 1);
            }
        }
        return found;
    }

    // Declared first and so destroyed last: the worker, the buffers, the outputs and the processor
    // below all use this device.
    MockRenderDevice device;
    RenderWorker worker{&device, "Workload Graphics", RenderCommandListType::DIRECT};
    ShaderLibrary library{false, false};
    DrawData data;
    DrawBuffers buffers;
    RSPOutputs outputs;
    RSPWorldProcessor processor{&device};
};

// The group count is the vertex count divided by 64 and rounded up: 64 vertices still fit one
// group, 65 need two and 130 need three.
TEST_F(RSPWorldPass, DispatchesOneThreadPerVertexInGroupsOf64) {
    struct Case {
        std::uint32_t vertices;
        std::uint32_t groups;
    };
    for (const Case test : {Case{1, 1}, Case{64, 1}, Case{65, 2}, Case{130, 3}}) {
        SCOPED_TRACE(test.vertices);
        vertices(test.vertices);
        // All cases share one set of outputs, and the processor starts where `used` says the last
        // pass stopped. Without this reset the second case would start at vertex 1 instead of 0.
        for (std::uint32_t i = WorldPositionsOutput; i <= WorldVelocitiesOutput; i++) {
            outputs[i].used = 0;
        }
        prepare(0.25f, 0.75f);
        EXPECT_EQ(processor.constants.vertexStart, 0u);
        EXPECT_EQ(processor.constants.vertexCount, test.vertices);
        EXPECT_EQ(processor.constants.prevFrameWeight, 0.25f);
        EXPECT_EQ(processor.constants.curFrameWeight, 0.75f);
        for (std::uint32_t i = WorldPositionsOutput; i <= WorldVelocitiesOutput; i++) {
            // Each vertex takes 16 bytes in each of the three outputs, the stride they are bound
            // with, so 65 vertices advance the offset to 1040.
            EXPECT_EQ(outputs[i].used, 16u * test.vertices);
        }
        // The screen-space outputs belong to the process pass.
        EXPECT_EQ(outputs[ScreenPositionsOutput].used, 0u);

        const std::string positions = mockNameOf(outputs[WorldPositionsOutput].buffer.get());
        const std::string normals = mockNameOf(outputs[WorldNormalsOutput].buffer.get());
        const std::string velocities = mockNameOf(outputs[WorldVelocitiesOutput].buffer.get());
        // The pipeline and layout are null because this fixture never sets up the library's
        // shaders; only the order of the calls matters. The outputs turn to WRITE before the
        // dispatch and to READ after it, so that later passes can read the results.
        const std::vector<std::string> expected = {
            "barriers stages=0x2 " + positions + ":WRITE " + normals + ":WRITE " + velocities + ":WRITE",
            "setPipeline null",
            "setComputePipelineLayout null",
            "setComputePushConstants 0",
            "setComputeDescriptorSet " +
                dynamic_cast<const MockObject&>(*processor.descriptorSet->descriptorSet).mockName() + " 0",
            "dispatch " + std::to_string(test.groups) + " 1 1",
            "barriers stages=0x2 " + positions + ":READ " + normals + ":READ " + velocities + ":READ",
        };
        EXPECT_EQ(record(), expected);

        // Preparing again without resetting the offsets leaves nothing to transform.
        prepare();
        // The start follows from the offsets: after 130 vertices `used` is 2080, and 2080 / 16
        // gives 130. No vertices remain past that, so the count is 0.
        EXPECT_EQ(processor.constants.vertexStart, test.vertices);
        EXPECT_EQ(processor.constants.vertexCount, 0u);
        // An empty range skips the barriers and the state calls too, not just the dispatch.
        EXPECT_TRUE(record().empty());
    }
}

// The buffers still exist here, so it is the vertex count alone that keeps the pass from
// recording.
TEST_F(RSPWorldPass, AWorkloadWithoutVerticesRecordsNothing) {
    vertices(0);
    prepare();
    EXPECT_EQ(processor.constants.vertexCount, 0u);
    EXPECT_TRUE(record().empty());
}

TEST_F(RSPWorldPass, BindsTheWorkloadsBuffersAndAStandInForAMissingNormalView) {
    vertices(10);
    device.log().clear();
    prepare();
    const RSPWorldDescriptorSet& set = *processor.descriptorSet;
    // A formatted binding is logged with the name of its view, so a right buffer with a wrong view
    // also fails the comparison.
    const auto view = [&](std::uint32_t record, std::uint32_t index) {
        return mockNameOf(buffers[record].gpuBuffer.get()) +
               " size=0 view=" + dynamic_cast<const MockObject&>(*buffers[record].views[index]).mockName();
    };
    const auto structured = [&](const RenderBuffer* buffer, std::uint32_t stride) {
        return mockNameOf(buffer) + " size=0 stride=" + std::to_string(stride) + " first=0";
    };
    const auto index = [](std::uint32_t i) { return "setBuffer " + std::to_string(i) + " "; };
    EXPECT_EQ(binding(set.srcPos), index(set.srcPos) + view(PositionsBuffer, 0));
    EXPECT_EQ(binding(set.srcVel), index(set.srcVel) + view(VelocitiesBuffer, 0));
    // View 1 is the signed one: the normals share the colour record, and the unsigned view 0 would
    // turn negative components into large positive ones.
    EXPECT_EQ(binding(set.srcNorm), index(set.srcNorm) + view(ColorsBuffer, 1));
    EXPECT_EQ(binding(set.srcIndices), index(set.srcIndices) + view(WorldIndicesBuffer, 0));
    EXPECT_EQ(binding(set.worldMats),
              index(set.worldMats) + structured(buffers[WorldMatricesBuffer].gpuBuffer.get(), 64));
    EXPECT_EQ(binding(set.invTWorldMats),
              index(set.invTWorldMats) + structured(buffers[InvTWorldMatricesBuffer].gpuBuffer.get(), 64));
    EXPECT_EQ(binding(set.prevWorldMats),
              index(set.prevWorldMats) + structured(buffers[PrevWorldMatricesBuffer].gpuBuffer.get(), 64));
    EXPECT_EQ(binding(set.dstPos), index(set.dstPos) + structured(outputs[WorldPositionsOutput].buffer.get(), 16));
    EXPECT_EQ(binding(set.dstNorm), index(set.dstNorm) + structured(outputs[WorldNormalsOutput].buffer.get(), 16));
    EXPECT_EQ(binding(set.dstVel), index(set.dstVel) + structured(outputs[WorldVelocitiesOutput].buffer.get(), 16));

    // A colour record with only its unsigned view: a formatted binding needs a view, so the
    // normals are read through a stand-in buffer's signed view rather than through none.
    vertices(10, 1);
    // The first `prepare` moved the offsets past all ten vertices; back at zero, the next one has
    // ten to transform again.
    for (std::uint32_t i = WorldPositionsOutput; i <= WorldVelocitiesOutput; i++) {
        outputs[i].used = 0;
    }
    // Without this, `binding` could return the normal binding of the first `prepare` if the second
    // wrote none, and the checks below would look at the wrong one.
    device.log().clear();
    prepare();
    const std::string normals = binding(set.srcNorm);
    EXPECT_EQ(normals.find(mockNameOf(buffers[ColorsBuffer].gpuBuffer.get())), std::string::npos) << normals;
    EXPECT_NE(normals.find(" view="), std::string::npos) << normals;
}

} // namespace
} // namespace Vaelo
