// The shader library's set-up on lavapipe under the validation layer: every built-in shader
// makes its pipeline against the layout the library builds for it, at one and at four samples.

#include <gtest/gtest.h>

#include <string>

#include "shader_library_records.h"
#include "vaelo/shader_library.h"
#include "vaelo/testing/vulkan_validation.h"

namespace {

using namespace Vaelo;
using namespace Vaelo::testing;

class ShaderLibraryOnVulkan : public VulkanTest {};

// Records a sample count without multisampled shaders leaves empty.
const RecordMember MultisampledOnly[] = {VAELO_RECORD(rtCopyDepthToColorMS), VAELO_RECORD(rtCopyColorToDepthMS),
                                         VAELO_RECORD(textureCopyMS)};

bool multisampledOnly(const RecordMember& member) {
    for (const RecordMember& only : MultisampledOnly) {
        if (only.record == member.record) {
            return true;
        }
    }
    return false;
}

void expectEveryRecord(const ShaderLibrary& library, bool multisampled) {
    for (const RecordMember& member : AllShaderRecords) {
        const ShaderRecord& record = library.*member.record;
        if (!multisampled && multisampledOnly(member)) {
            EXPECT_EQ(record.pipeline, nullptr) << member.name;
            // The copies keep their own layouts; the averaging copy has none.
            EXPECT_EQ(record.pipelineLayout == nullptr, member.record == &ShaderLibrary::textureCopyMS) << member.name;
        } else {
            EXPECT_NE(record.pipeline, nullptr) << member.name;
            EXPECT_NE(record.pipelineLayout, nullptr) << member.name;
        }
    }
}

RenderMultisampling fourSamples() {
    // Lavapipe places no samples, so the record leaves the locations off.
    RenderMultisampling multisampling;
    multisampling.sampleCount = 4;
    return multisampling;
}

TEST_F(ShaderLibraryOnVulkan, EveryRecordIsMadeAtOneAndFourSamples) {
    for (const bool usesHDR : {false, true}) {
        SCOPED_TRACE(usesHDR ? "HDR" : "standard");
        VulkanTestDevice test;
        ASSERT_TRUE(test);
        ASSERT_TRUE(test.device->getSampleCountsSupported(RenderFormat::D32_FLOAT) & RenderSampleCount::COUNT_4);
        ShaderLibrary library(usesHDR, true);
        library.setupCommonShaders(test.renderInterface.get(), test.device.get());
        library.setupMultisamplingShaders(test.renderInterface.get(), test.device.get(), RenderMultisampling{});
        expectEveryRecord(library, false);
        library.setupMultisamplingShaders(test.renderInterface.get(), test.device.get(), fourSamples());
        expectEveryRecord(library, true);
        // Back to one sample after four: nothing of the four-sample set-up is left to take.
        library.setupMultisamplingShaders(test.renderInterface.get(), test.device.get(), RenderMultisampling{});
        expectEveryRecord(library, false);
        expectNoValidationMessages();
    }
}

} // namespace
