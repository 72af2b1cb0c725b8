/*
 * Uploads three arrays of different element sizes through a real Vulkan device and compares the
 * GPU buffers with the source, byte for byte. Each frame records the uploads inside a worker
 * execution, lets that end, and only then reads the buffers back. The pairs live across both
 * frames, so the second one tests a partial update of buffers that already hold data.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "vaelo/buffer_uploader.h"
#include "vaelo/render_worker.h"
#include "vaelo/testing/texture_readback.h"
#include "vaelo/testing/vulkan_validation.h"

namespace Vaelo {
namespace {

using testing::VulkanTest;
using testing::VulkanTestDevice;

class BufferUploaderVulkanTest : public VulkanTest {};

TEST_F(BufferUploaderVulkanTest, ThreeArraysGoUpAndReadBackEqual) {
    VulkanTestDevice vulkan;
    ASSERT_TRUE(vulkan);
    RenderWorker worker(vulkan.device.get(), "Workload Graphics", RenderCommandListType::DIRECT);
    BufferUploader uploader(vulkan.device.get());

    std::vector<std::uint32_t> words(1000);
    std::iota(words.begin(), words.end(), 0x10000u);
    std::vector<float> floats(37);
    std::iota(floats.begin(), floats.end(), -3.5f);
    std::vector<std::uint16_t> halves(513);
    std::iota(halves.begin(), halves.end(), std::uint16_t{7});
    BufferPair pairs[3];
    const struct {
        // These pointers refer to the vectors' own storage, so the vectors may be rewritten but
        // not resized while the table is in use.
        const void* data;
        std::uint64_t count;
        std::uint64_t stride;
        std::vector<RenderFormat> formats;
    } arrays[] = {
        {words.data(), words.size(), 4, {RenderFormat::R32_UINT}},
        {floats.data(), floats.size(), 4, {RenderFormat::R32_FLOAT, RenderFormat::R32_UINT}},
        {halves.data(), halves.size(), 2, {}},
    };

    // Two frames: the first makes the buffers, the second rewrites a dirty range in place.
    for (int frame = 0; frame < 2; ++frame) {
        if (frame == 1) {
            // The rewritten elements match the dirty range submitted below, 100 up to 200. The
            // readback still compares all 4000 bytes, so it also shows that the rest survived from
            // the first frame.
            std::fill(words.begin() + 100, words.begin() + 200, 0xDEADBEEFu);
        }
        std::vector<BufferUpload> uploads;
        for (int i = 0; i < 3; ++i) {
            BufferUpload upload;
            upload.data = arrays[i].data;
            upload.startIndex = (frame == 1 && i == 0) ? 100 : 0;
            upload.endIndex = (frame == 1 && i == 0) ? 200 : arrays[i].count;
            upload.stride = arrays[i].stride;
            upload.bufferFlags = RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED;
            upload.formats = arrays[i].formats;
            upload.bufferPair = &pairs[i];
            uploads.push_back(upload);
        }
        {
            // The inner scope ends the execution before the readback, which needs the recorded
            // copies to have run.
            RenderWorkerExecution execution(&worker);
            uploader.submit(&worker, uploads);
            uploader.recordBarriersBeforeCopy(&worker);
            uploader.recordCopies(&worker);
            uploader.recordBarriersAfterCopy(&worker);
            uploader.waitForUploads();
        }
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const std::uint64_t size = arrays[i].count * arrays[i].stride;
            // There is one view for each requested format: one, two and none for the three arrays,
            // even though all three carry the FORMATTED flag.
            ASSERT_EQ(pairs[i].views.size(), arrays[i].formats.size());
            const std::vector<std::uint8_t> bytes =
                testing::readBuffer(*vulkan.device, *worker.commandQueue, *pairs[i].gpuBuffer, size);
            ASSERT_EQ(bytes.size(), size);
            EXPECT_EQ(std::memcmp(bytes.data(), arrays[i].data, size), 0);
        }
    }
    expectNoValidationMessages();
}

} // namespace
} // namespace Vaelo
