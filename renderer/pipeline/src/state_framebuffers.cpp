// The State's side of framebuffer tracking: ending a framebuffer pair updates the records of the
// framebuffers it drew, and the first display list of a frame brings framebuffers the CPU
// changed in RDRAM back to the GPU.

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>

#include "vaelo/render_worker.h"
#include "vaelo/state.h"

namespace Vaelo {

namespace {

// A pair drawing into `framebuffer` may not keep what the render target held before when the
// framebuffer changed geometry, or a newer write overlapped its bytes.
std::uint8_t takeChangedFlag(Framebuffer& framebuffer) {
    const std::uint8_t changed =
        framebuffer.widthChanged || framebuffer.sizChanged ? 1 : static_cast<std::uint8_t>(framebuffer.overlapped);
    framebuffer.widthChanged = false;
    framebuffer.sizChanged = false;
    framebuffer.overlapped = false;
    return changed;
}

// Records that a pair wrote `bytes` of `framebuffer` as `format` (write stamp `counter`). The
// size comes from display-list geometry, so it is formed in 64 bits and saturates instead of
// wrapping to a small span.
void recordWrite(FramebufferManager& manager, Framebuffer& framebuffer, std::uint64_t bytes, std::uint8_t format,
                 std::uint64_t counter) {
    constexpr std::uint64_t addressLimit = std::numeric_limits<std::uint32_t>::max();
    const std::uint64_t end = std::min(std::uint64_t{framebuffer.addressStart} + bytes, addressLimit);
    const std::uint32_t size = static_cast<std::uint32_t>(end - framebuffer.addressStart);
    framebuffer.rdramByteSize = std::max(framebuffer.rdramByteSize, size);
    framebuffer.cpuChangedBytes =
        static_cast<std::int32_t>(std::max<std::int64_t>(std::int64_t{framebuffer.cpuChangedBytes} - size, 0));
    framebuffer.lastFormat = format;
    framebuffer.writeCounter = counter;
    manager.markOverlapping(framebuffer, framebuffer.addressStart, static_cast<std::uint32_t>(end));
}

} // namespace

void State::submitFramebufferPair(int reason) {
    Workload& workload = currentWorkload();
    if (workload.submittedPairCount >= workload.pairCount) {
        return;
    }
    const std::uint32_t pairIndex = workload.currentFramebufferPairIndex();
    FramebufferPair& pair = workload.pairs[pairIndex];
    pair.endReason = static_cast<std::uint32_t>(reason);
    transferFramebufferOperations(&pair);

    Framebuffer* colorFramebuffer = nullptr;
    Framebuffer* depthFramebuffer = nullptr;
    std::uint32_t rows = 0;
    std::uint32_t writeWidth = 0;
    std::uint32_t depthWriteWidth = 0;
    const bool rowOrLess = pair.drawnRect.bottom(1) <= 1;
    if (!pair.drawnRect.isEmpty()) {
        rows = static_cast<std::uint32_t>(std::max(pair.drawnRect.bottom(1), 0));
        writeWidth = pair.colorWidth;
        // A single row is often a small strip the game writes on purpose (a readback marker):
        // only its drawn columns count as written.
        if (rows <= 1) {
            writeWidth = std::min<std::uint32_t>(std::max(pair.drawnRect.right(1), 0), pair.colorWidth);
        }
        colorFramebuffer =
            &framebufferManager.updateFramebuffer(pair.colorAddress, pair.colorSize, pair.colorWidth, rows);
        pair.colorChanged = takeChangedFlag(*colorFramebuffer);
        std::array<std::uint32_t, 4> ditherCounts;
        std::copy(std::begin(pair.ditherCounts), std::end(pair.ditherCounts), ditherCounts.begin());
        colorFramebuffer->addDitherCounts(ditherCounts);
    }

    if (pair.usesDepthCompare || pair.usesDepthUpdate) {
        if (!pair.depthWrittenRect.isNull()) {
            depthWriteWidth = pair.colorWidth;
            if (rowOrLess) {
                depthWriteWidth = std::min<std::uint32_t>(std::max(pair.depthWrittenRect.right(1), 0), pair.colorWidth);
            }
        }
        depthFramebuffer = &framebufferManager.updateFramebuffer(pair.depthAddress, 2, pair.colorWidth, rows);
        pair.depthChanged = takeChangedFlag(*depthFramebuffer);
        // A pair of fill rectangles that drew into this pair's depth image as 16-bit colour
        // cleared it.
        if (pairIndex > 0) {
            FramebufferPair& previous = workload.pairs[pairIndex - 1];
            if (previous.onlyFillRectangles && previous.colorAddress == pair.depthAddress && previous.colorSize == 2) {
                previous.flags |= FramebufferPair::depthOnlyFlag;
            }
        }
    }

    if (pair.colorChanged != 0 || pair.depthChanged == 1) {
        pair.needsRDRAM = true;
    }

    const bool writesDepth = depthFramebuffer != nullptr && pair.usesDepthUpdate && depthWriteWidth != 0;
    const std::uint64_t counter =
        colorFramebuffer != nullptr || writesDepth ? framebufferManager.nextWriteCounter() : 0;
    if (colorFramebuffer != nullptr) {
        const std::uint64_t bytes =
            std::uint64_t{colorFramebuffer->pixelsToBytes(writeWidth)} * colorFramebuffer->height;
        recordWrite(framebufferManager, *colorFramebuffer, bytes, pair.colorFormat, counter);
    }
    if (writesDepth) {
        const std::uint64_t bytes =
            std::uint64_t{depthFramebuffer->pixelsToBytes(depthWriteWidth)} * depthFramebuffer->height;
        recordWrite(framebufferManager, *depthFramebuffer, bytes, Framebuffer::DepthFormat, counter);
    }

    pair.displayListAddress = displayListAddress;
    pair.displayListCount = displayListCount;
    rdp->colorImageChanged = 1;
    rdp->depthImageChanged = 1;
    workload.submittedPairCount++;
}

void State::transferFramebufferOperations(FramebufferPair* pair) {
    std::vector<FramebufferOperation>& operations = pair->fbOperations[FramebufferPair::operationsBeforeDraws];
    operations.insert(operations.end(), pendingFramebufferOperations.begin(), pendingFramebufferOperations.end());
    pendingFramebufferOperations.clear();
    pair->discardedAddresses.insert(pair->discardedAddresses.end(), discardedFramebufferAddresses.begin(),
                                    discardedFramebufferAddresses.end());
    discardedFramebufferAddresses.clear();
}

bool State::hasPendingFramebufferOperations() const {
    return !pendingFramebufferOperations.empty() || !discardedFramebufferAddresses.empty();
}

void State::syncFramebuffersFromRDRAM() {
    if (!rdramSyncArmed) {
        return;
    }
    Workload& workload = currentWorkload();
    framebufferManager.snapshotFramebuffers(workload.rdramSnapshot, rdram, workload.currentFramebufferPairIndex());
    cpuChangedFramebuffers.clear();
    framebufferManager.detectRDRAMChanges(rdram, cpuChangedFramebuffers, true);
    if (!cpuChangedFramebuffers.empty()) {
        // The manager fills a list of its own: operations still waiting for a pair stay.
        std::vector<FramebufferOperation> operations;
        {
            RenderWorkerExecution execution(setupInfo.framebufferWorker);
            framebufferManager.uploadRDRAMChanges(setupInfo.framebufferWorker, cpuChangedFramebuffers,
                                                  workload.changePool, rdram, true, operations,
                                                  discardedFramebufferAddresses, setupInfo.shaderLibrary);
        }
        pendingFramebufferOperations.insert(pendingFramebufferOperations.end(), operations.begin(), operations.end());
    }
    framebufferManager.eraseFramebuffers(discardedFramebufferAddresses);
    rdramSyncArmed = false;
}

} // namespace Vaelo
