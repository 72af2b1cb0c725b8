/*
 * Builds and configures the State, which ties the RSP, the RDP, the framebuffer tracking and the
 * workload being written together, and provides the small helpers its other methods rely on.
 * Construction needs only memory and interrupt hooks; setup() then supplies the device, queue and
 * configuration, and has to run before anything that touches render targets or the current
 * workload. The constructor marks every attribute dirty, so the first updateDrawCall() fills the
 * whole call.
 */
#include "vaelo/state.h"

#include <cstdio>
#include <utility>

#include "vaelo/framebuffer_renderer.h"
#include "vaelo/interpreter.h"
#include "vaelo/render_worker.h"
#include "vaelo/rsp_processor.h"
#include "vaelo/shader_library.h"
#include "vaelo/workload_queue.h"

namespace Vaelo {

State::State(std::uint8_t* rdram, std::uint32_t rdramSize, std::uint32_t* miInterrupt,
             CheckInterruptsCallback checkInterrupts)
    : rdram(rdram), rdramSize(rdramSize), miInterrupt(miInterrupt), checkInterrupts(std::move(checkInterrupts)),
      rsp(std::make_unique<RSP>(this)), rdp(std::make_unique<RDP>(this)), framebufferManager(rdramSize) {
    // The RSP resets itself when it is made; the RDP leaves that to its owner.
    rdp->reset();
    // A rectangle's and a scissor's origins start at "none", so a call refreshed before any
    // extended command leaves every edge where the game put it.
    call = {};
    // An empty range, with the minimum above the maximum; flush() restores the same values after
    // each closed call.
    call.minModelMatrix = 0xFFFF;
    call.maxModelMatrix = 0;
    call.rectLeftOrigin = DrawCall::noOrigin;
    call.rectRightOrigin = DrawCall::noOrigin;
    call.scissorLeftOrigin = DrawCall::noOrigin;
    call.scissorRightOrigin = DrawCall::noOrigin;
    call.closingMask.reset();
    dirtyMask = allAttributes;
}

// Members go in reverse order of declaration, so the RSP and RDP, which the others may still
// reach through their back pointers, go last.
State::~State() = default;

void State::setup(const StateSetup& setup) {
    // Stored first because configuredMultisampling() below reads the configuration and device from
    // it.
    setupInfo = setup;
    rspProcessor = std::make_unique<RSPProcessor>(setup.device);
    framebufferRenderer = std::make_unique<FramebufferRenderer>(setup.device, setup.shaderLibrary);
    framebufferCache = std::make_unique<RenderFramebufferCache>(setup.device);
    renderTargetManager.setMultisampling(configuredMultisampling());
    renderTargetManager.setUsesHDR(setup.shaderLibrary != nullptr && setup.shaderLibrary->usesHDR);
    updateSampleCountIndex();
    // The first frame's display-list time runs from here; every full sync ends one and starts
    // the next.
    displayListTimer.start();
}

RenderMultisampling State::configuredMultisampling() const {
    // Without a user configuration rendering uses one sample per pixel.
    const std::uint32_t sampleCount = setupInfo.userConfig != nullptr ? setupInfo.userConfig->msaaSampleCount() : 1;
    return makeRenderMultisampling(sampleCount, setupInfo.device->getCapabilities().sampleLocations);
}

// Needs setup() to have run. The old targets are destroyed before the new sample count is set, so
// none with the former count stays in the manager.
void State::updateMultisampling() {
    const RenderMultisampling multisampling = configuredMultisampling();
    framebufferCache->clear();
    renderTargetManager.destroyAll();
    renderTargetManager.setMultisampling(multisampling);
    dummyRenderTarget.reset();
    framebufferRenderer->releaseDummyTargets();
    updateSampleCountIndex();
}

// The index is the base-2 logarithm of the sample count, so 8 samples give 3. Any other count
// leaves the previous index in place.
void State::updateSampleCountIndex() {
    switch (renderTargetManager.getMultisampling().sampleCount) {
    case 1:
        sampleCountIndex = 0;
        break;
    case 2:
        sampleCountIndex = 1;
        break;
    case 4:
        sampleCountIndex = 2;
        break;
    case 8:
        sampleCountIndex = 3;
        break;
    default:
        break;
    }
}

bool State::pushReturnAddress(const DisplayList* command) {
    // At the limit the address is not stored and the caller learns of it through false, so a
    // runaway chain of nested lists cannot grow the stack without bound.
    if (returnStack.size() >= returnStackLimit) {
        return false;
    }
    returnStack.push_back(command);
    return true;
}

const DisplayList* State::popReturnAddress() {
    // An empty stack yields null, which tells the caller there is no list to return to.
    if (returnStack.empty()) {
        return nullptr;
    }
    const DisplayList* command = returnStack.back();
    returnStack.pop_back();
    return command;
}

// The interrupt bit is set before the callback runs, so the callback already finds it pending.
// Either hook may be absent.
void State::raiseDPInterrupt() {
    if (miInterrupt != nullptr) {
        *miInterrupt |= miInterruptDP;
    }
    if (checkInterrupts) {
        checkInterrupts(this);
    }
}

void State::raiseSPInterrupt() {
    if (miInterrupt != nullptr) {
        *miInterrupt |= miInterruptSP;
    }
    if (checkInterrupts) {
        checkInterrupts(this);
    }
}

void State::setExtendedOpcode(std::uint8_t opcode) {
    if (setupInfo.interpreter != nullptr) {
        setupInfo.interpreter->extendedOpcode = opcode;
    }
}

void State::clearExtendedOpcode() {
    setExtendedOpcode(0);
}

// Restores only the extended settings to their defaults; the draw call being built, the dirty mask
// and the return stack stay as they are.
void State::reset() {
    framerateOverride = noFramerateOverride;
    renderToRAMOverride = followConfiguration;
    vertexTestActive = 0;
    extendedScale = 1.0f;
    directAddressing = 0;
    rsp->resetExtended();
    rdp->resetExtended();
}

std::uint8_t* State::fromRDRAM(std::uint32_t address, std::uint32_t length) const {
    // The sum is formed in 64 bits: 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 bits and pass the
    // check. A range ending exactly at the RDRAM size is accepted.
    if (rdram == nullptr || std::uint64_t{address} + length > rdramSize) {
        return nullptr;
    }
    return rdram + address;
}

void State::warnOutsideRDRAM(const char* use, std::uint32_t address, std::uint32_t length) {
    // At most one warning per display list, so a list with many bad addresses does not flood the
    // log.
    if (outsideRDRAMReportedList == displayListCount) {
        return;
    }
    outsideRDRAMReportedList = displayListCount;
    std::fprintf(stderr,
                 "[WARN] Display list 0x%08X: %s of %u bytes at 0x%08X lies outside RDRAM (0x%X bytes) and is "
                 "skipped.\n",
                 displayListAddress, use, length, address, rdramSize);
}

// The result follows the queue's write cursor, so a reference kept after the cursor moves no
// longer names the current workload.
Workload& State::currentWorkload() {
    WorkloadQueue& queue = *setupInfo.workloadQueue;
    return queue.workloads[queue.writeCursor];
}

FramebufferPair& State::currentFramebufferPair() {
    Workload& workload = currentWorkload();
    return workload.pairs[workload.currentFramebufferPairIndex()];
}

// Without an emulator configuration this is false, and updateTiles() then uses the tile's own
// texture even when a framebuffer copy matches.
bool State::copyWithGPU() const {
    return setupInfo.emulatorConfig != nullptr && setupInfo.emulatorConfig->framebufferCopyWithGPU;
}

} // namespace Vaelo
