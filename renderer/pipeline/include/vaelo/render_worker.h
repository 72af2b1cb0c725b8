#pragma once

// A render worker: one command queue, one command list recorded on it and one fence, under a
// name. Each renderer thread that records GPU work owns the use of one worker; recording,
// executing and waiting on a worker is done by one thread at a time, so it has no lock.

#include <memory>
#include <string>

#include "vaelo/render_device.h"

namespace Vaelo {

struct RenderWorker {
    RenderWorker(RenderDevice* device, const std::string& name, RenderCommandListType type);
    RenderWorker(const RenderWorker&) = delete;
    RenderWorker& operator=(const RenderWorker&) = delete;

    // Submits the command list, signalling the fence; returns at once.
    void execute();
    // Returns when the GPU has finished the last execution.
    void wait();

    // Not owned.
    RenderDevice* device = nullptr;
    std::string name;
    // Released from the fence back to the queue: the list goes before the queue it was made on.
    std::unique_ptr<RenderCommandQueue> commandQueue;
    std::unique_ptr<RenderCommandList> commandList;
    std::unique_ptr<RenderCommandFence> commandFence;
};

// A short synchronous GPU job: the worker's command list is open while the scope lives and is
// executed and waited for when it ends.
struct RenderWorkerExecution {
    explicit RenderWorkerExecution(RenderWorker* worker);
    // Ends, executes and waits. A failure here leaves the GPU state unknown, so an exception in
    // these steps ends the program (the destructor is noexcept).
    ~RenderWorkerExecution();
    RenderWorkerExecution(const RenderWorkerExecution&) = delete;
    RenderWorkerExecution& operator=(const RenderWorkerExecution&) = delete;

    RenderWorker* worker = nullptr;
};

} // namespace Vaelo
