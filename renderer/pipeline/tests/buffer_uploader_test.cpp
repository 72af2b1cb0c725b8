/*
 * Drives whole upload frames against a mock device and checks the bytes left in upload memory, the
 * calls the device logged and the warnings on stderr. A frame opens the worker's command list,
 * submits the uploads, records the barriers and copies, then waits before closing the list. A
 * BufferPair outlives the frame, so buffers made in one frame are reused or replaced in the next,
 * and several tests run two frames for that reason. The device log accumulates across frames, so
 * tests clear it before the frame whose calls they compare.
 */
#include "vaelo/buffer_uploader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "vaelo/render_worker.h"
#include "vaelo/testing/mock_render_device.h"

namespace Vaelo {
namespace {

using testing::MockRenderBuffer;
using testing::MockRenderDevice;

// The lines the worker's command list recorded.
std::vector<std::string> listCalls(const MockRenderDevice& device) {
    std::vector<std::string> calls;
    for (const std::string& call : device.log().calls) {
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test; lines that merely mention a list further on are left out.
        if (call.rfind("list#", 0) == 0) {
            calls.push_back(call);
        }
    }
    return calls;
}

// The pair must already have an upload buffer, and it must come from the mock device, or the
// reference cast throws. Take the span after the frame under test, since a frame that outgrows the
// pair replaces the buffer.
std::span<std::uint8_t> uploadBytes(const BufferPair& pair) {
    return dynamic_cast<MockRenderBuffer&>(*pair.uploadBuffer).bytes();
}

// Member order matters: the worker and the uploader are built with the device's address, so the
// device is declared first and destroyed last.
struct UploaderFixture {
    MockRenderDevice device;
    RenderWorker worker{&device, "Test", RenderCommandListType::DIRECT};
    BufferUploader uploader{&device};

    // Submits, records the three steps and waits, as a frame does.
    void runFrame(const std::vector<BufferUpload>& uploads) {
        worker.commandList->begin();
        uploader.submit(&worker, uploads);
        uploader.recordBarriersBeforeCopy(&worker);
        uploader.recordCopies(&worker);
        uploader.recordBarriersAfterCopy(&worker);
        // Copies may be recorded before their bytes are ready, because a command list does nothing
        // until it is executed. The wait comes before the list is closed, so a finished list
        // refers to filled upload memory.
        uploader.waitForUploads();
        worker.commandList->end();
    }
};

// With a stride of 1 the indices are byte offsets; tests that set another stride afterwards turn
// them into element indices. The range is half open, so start 5 and end 5 is empty. Data and pair
// are kept as plain pointers and must stay alive until the frame's wait returns.
BufferUpload bytesUpload(const void* data, std::uint64_t start, std::uint64_t end, BufferPair* pair) {
    BufferUpload upload;
    upload.data = data;
    upload.startIndex = start;
    upload.endIndex = end;
    upload.stride = 1;
    upload.bufferPair = pair;
    return upload;
}

TEST(BufferUploader, CapacityIsHalfAgainRoundedUpTo256) {
    const struct {
        // The cases sit on both sides of each step: 171 bytes grow to 256 after integer truncation
        // and still fit 256, while 172 grow to 258 and need 512. Likewise 342 grow to 513 and need
        // 768. Zero bytes still get the minimum of 256.
        std::uint64_t bytes;
        std::uint64_t capacity;
    } cases[] = {{0, 256}, {170, 256}, {171, 256}, {172, 512}, {342, 768}, {1000, 1536}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(bufferPairCapacity(c.bytes), c.capacity);
        UploaderFixture fixture;
        const std::vector<std::uint8_t> data(c.bytes, 0x5A);
        BufferPair pair;
        fixture.runFrame({bytesUpload(data.data(), 0, c.bytes, &pair)});
        EXPECT_EQ(pair.capacity, c.capacity);
        const std::string size = "size=" + std::to_string(c.capacity);
        const auto& calls = fixture.device.log().calls;
        // One creation is for the GPU buffer and one for the upload buffer, both at the same
        // rounded capacity.
        EXPECT_EQ(std::count_if(
                      calls.begin(), calls.end(),
                      [&](const std::string& call) { return call.find("createBuffer " + size) != std::string::npos; }),
                  2);
    }
}

TEST(BufferUploader, BuffersAreKeptWhileTheyHoldTheDemandAndRecreatedWithViewsWhenOutgrown) {
    UploaderFixture fixture;
    std::vector<std::uint32_t> data(400, 7);
    BufferPair pair;
    // The demand is 40 elements of 4 bytes, 160 bytes, which grows to 240 and rounds up to a
    // capacity of 256.
    BufferUpload upload = bytesUpload(data.data(), 0, 40, &pair);
    upload.stride = 4;
    upload.bufferFlags = RenderBufferFlag::FORMATTED | RenderBufferFlag::STORAGE;
    upload.formats = {RenderFormat::R32_UINT, RenderFormat::R16G16_UINT};
    fixture.runFrame({upload});
    ASSERT_EQ(pair.capacity, 256u);
    ASSERT_EQ(pair.views.size(), 2u);
    const RenderBuffer* firstGpuBuffer = pair.gpuBuffer.get();

    // 64 elements need exactly 256 bytes, so this is the largest demand the existing buffers can
    // hold.
    upload.endIndex = 64;
    fixture.runFrame({upload});
    EXPECT_EQ(pair.gpuBuffer.get(), firstGpuBuffer);

    fixture.device.log().clear();
    // Capacity follows the end index, not the length of the range: 400 elements are 1600 bytes,
    // which grow to 2400 and round up to 2560. The 100 elements asked for would need only 768.
    upload.startIndex = 300;
    upload.endIndex = 400;
    fixture.runFrame({upload});
    EXPECT_EQ(pair.capacity, 2560u);
    EXPECT_EQ(pair.views.size(), 2u);
    // The new buffers hold nothing yet, so the copy starts at element 0 whatever was asked.
    const auto calls = listCalls(fixture.device);
    const std::string gpu = dynamic_cast<MockRenderBuffer&>(*pair.gpuBuffer).mockName();
    const std::string staging = dynamic_cast<MockRenderBuffer&>(*pair.uploadBuffer).mockName();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "list#1 copyBufferRegion " + gpu + "+0 " + staging + "+0 1600"),
              calls.end());
    EXPECT_EQ(std::memcmp(uploadBytes(pair).data(), data.data(), 1600), 0);
    // Old views went before their buffer.
    const auto& log = fixture.device.log().calls;
    const auto viewGone = std::find_if(log.begin(), log.end(), [](const std::string& call) {
        return call.rfind("bufferView", 0) == 0 && call.find("destroyed") != std::string::npos;
    });
    const auto bufferGone = std::find_if(log.begin(), log.end(), [](const std::string& call) {
        return call.rfind("buffer#", 0) == 0 && call.find("destroyed") != std::string::npos;
    });
    // If no view was destroyed, viewGone is the end of the log and this comparison fails, so it
    // also proves that the old views were released.
    EXPECT_LT(viewGone, bufferGone);
}

TEST(BufferUploader, DirtyRangeWritesAndCopiesOnlyThoseElements) {
    UploaderFixture fixture;
    std::vector<std::uint32_t> data(300, 0x11111111);
    BufferPair pair;
    BufferUpload upload = bytesUpload(data.data(), 0, 300, &pair);
    upload.stride = 4;
    fixture.runFrame({upload});
    ASSERT_EQ(pair.capacity, 2048u);

    std::fill(data.begin(), data.end(), 0x22222222);
    fixture.device.log().clear();
    // Elements 100 to 199 at 4 bytes each are bytes 400 to 799. The capacity of 2048 already
    // covers the array, so the buffers stay and the bytes outside the range must still hold the
    // first frame's 0x11.
    upload.startIndex = 100;
    upload.endIndex = 200;
    fixture.runFrame({upload});

    const auto bytes = uploadBytes(pair);
    for (std::size_t i = 0; i < 1200; ++i) {
        ASSERT_EQ(bytes[i], (i >= 400 && i < 800) ? 0x22 : 0x11) << "byte " << i;
    }
    const std::string gpu = dynamic_cast<MockRenderBuffer&>(*pair.gpuBuffer).mockName();
    const std::string staging = dynamic_cast<MockRenderBuffer&>(*pair.uploadBuffer).mockName();
    // Comparing the whole list fixes the order as well as the content: the write barrier precedes
    // the copy and the read barrier follows it, with no other command in between. Source and
    // destination use the same offset, 400.
    EXPECT_EQ(listCalls(fixture.device),
              (std::vector<std::string>{"list#1 begin", "list#1 barriers stages=0x4 " + gpu + ":WRITE",
                                        "list#1 copyBufferRegion " + gpu + "+400 " + staging + "+400 400",
                                        "list#1 barriers stages=0x7 " + gpu + ":READ", "list#1 end"}));
}

TEST(BufferUploader, UploadsWithoutDataGetBuffersButRecordNothing) {
    UploaderFixture fixture;
    const std::uint8_t byte = 1;
    BufferPair nullData;
    BufferPair emptyRange;
    // The two uploads lack data in different ways: a null pointer with a range of 10 bytes, and a
    // valid pointer with an empty range. Both pairs get buffers, but neither causes a barrier or a
    // copy.
    fixture.runFrame({bytesUpload(nullptr, 0, 10, &nullData), bytesUpload(&byte, 5, 5, &emptyRange)});
    EXPECT_EQ(nullData.capacity, 256u);
    EXPECT_NE(nullData.gpuBuffer, nullptr);
    EXPECT_NE(emptyRange.gpuBuffer, nullptr);
    EXPECT_EQ(listCalls(fixture.device), (std::vector<std::string>{"list#1 begin", "list#1 end"}));

    fixture.device.log().clear();
    fixture.runFrame({});
    EXPECT_EQ(listCalls(fixture.device), (std::vector<std::string>{"list#1 begin", "list#1 end"}));
}

TEST(BufferUploader, WaitWithoutSubmitReturnsAtOnce) {
    MockRenderDevice device;
    BufferUploader uploader(&device);
    // There is no assertion, because a wait for work that was never submitted would show up as a
    // hang.
    uploader.waitForUploads();
}

TEST(BufferUploader, MissingOrUnmappableUploadBufferIsSkippedWithOneWarning) {
    UploaderFixture fixture;
    const std::vector<std::uint8_t> data(64, 3);

    // A pair whose GPU buffer holds the demand but whose upload buffer is missing.
    BufferPair missing;
    missing.gpuBuffer = fixture.device.createBuffer({256, RenderHeapType::DEFAULT, RenderBufferFlag::NONE, false});
    // The capacity is set by hand so that the demand of 64 bytes appears satisfied; otherwise the
    // uploader would create both buffers and the missing one would never be met.
    missing.capacity = 256;
    ::testing::internal::CaptureStderr();
    fixture.runFrame({bytesUpload(data.data(), 0, 64, &missing)});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[WARN] Buffer upload of 64 bytes skipped: there is no upload buffer\n");

    // Buffers whose creation failed: inert, their map gives null.
    fixture.device.failCreations = true;
    BufferPair failed;
    fixture.device.log().clear();
    ::testing::internal::CaptureStderr();
    fixture.runFrame({bytesUpload(data.data(), 0, 64, &failed)});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[WARN] Buffer upload of 64 bytes skipped: the upload buffer could not be mapped\n");
}

TEST(BufferUploader, DestroyedRightAfterConstructionEndsItsThread) {
    MockRenderDevice device;
    // Repeating the pair of construction and destruction lets the destructor meet the new thread
    // at different points of its start.
    for (int i = 0; i < 50; ++i) {
        BufferUploader uploader(&device);
    }
}

TEST(BufferUploaderThreads, ManySubmitWaitCyclesCopyEveryFrame) {
    UploaderFixture fixture;
    std::vector<std::uint32_t> first(64);
    std::vector<std::uint32_t> second(16);
    BufferPair firstPair;
    BufferPair secondPair;
    for (std::uint32_t frame = 0; frame < 1000; ++frame) {
        std::fill(first.begin(), first.end(), frame);
        std::fill(second.begin(), second.end(), ~frame);
        BufferUpload a = bytesUpload(first.data(), 0, first.size(), &firstPair);
        a.stride = 4;
        // The start moves from 0 to 15, so the range shrinks from 16 elements to 1 and begins
        // again. Element 15 is inside it in every frame, which is why the check below reads byte
        // 60.
        BufferUpload b = bytesUpload(second.data(), frame % 16, second.size(), &secondPair);
        b.stride = 4;
        fixture.runFrame({a, b});
        // The copy is done when the wait returns; the frame's source may change from here on.
        std::uint32_t copied = 0;
        // The index walks through all 64 elements as the frames advance, so a stale value at any
        // position is caught over the run.
        std::memcpy(&copied, uploadBytes(firstPair).data() + 4 * (frame % 64), 4);
        ASSERT_EQ(copied, frame);
        std::memcpy(&copied, uploadBytes(secondPair).data() + 60, 4);
        ASSERT_EQ(copied, ~frame);
        fixture.device.log().clear();
    }
}

} // namespace
} // namespace Vaelo
