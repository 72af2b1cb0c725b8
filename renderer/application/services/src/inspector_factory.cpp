/*
 * Publishes one process-wide factory pointer: the release store pairs with the acquire load, and
 * readers get null until a factory is set.
 */
#include "vaelo/inspector_factory.h"

#include <atomic>

namespace Vaelo {
namespace {

std::atomic<InspectorFactory> inspectorFactorySlot = nullptr;

} // namespace

void setInspectorFactory(InspectorFactory factory) {
    inspectorFactorySlot.store(factory, std::memory_order_release);
}

InspectorFactory getInspectorFactory() {
    return inspectorFactorySlot.load(std::memory_order_acquire);
}

} // namespace Vaelo
