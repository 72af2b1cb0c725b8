/*
 * Pairs a command queue with one command list and one fence, and drives them by scope. A
 * RenderWorkerExecution begins the list when constructed; its destructor ends the list, submits it
 * and waits on the fence. Scopes on one worker share that list, so they must not overlap.
 */
#include "vaelo/render_worker.h"

namespace Vaelo {

RenderWorker::RenderWorker(RenderDevice* device, const std::string& name, RenderCommandListType type)
    : device(device), name(name) {
    commandQueue = device->createCommandQueue(type);
    commandList = commandQueue->createCommandList(type);
    commandFence = device->createCommandFence();
}

void RenderWorker::execute() {
    const RenderCommandList* lists[] = {commandList.get()};
    commandQueue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, commandFence.get());
}

void RenderWorker::wait() {
    commandQueue->waitForCommandFence(commandFence.get());
}

RenderWorkerExecution::RenderWorkerExecution(RenderWorker* worker) : worker(worker) {
    worker->commandList->begin();
}

RenderWorkerExecution::~RenderWorkerExecution() {
    worker->commandList->end();
    worker->execute();
    worker->wait();
}

} // namespace Vaelo
