#pragma once

// The ring of four workloads between the State on the display-list thread and the "Vaelo
// Workload" thread. The State fills the slot at the write cursor between two full syncs; the
// producer never makes the write cursor equal to the released cursor, so the thread always owns
// the slots from the read cursor up to the released one.
//
// These are the ring's slots and cursors; the ring operations and the thread that renders the
// slots come with the full sync and the workload processing.

#include <cstdint>

#include "vaelo/workload.h"

namespace Vaelo {

class WorkloadQueue {
public:
    static constexpr std::uint32_t slotCount = 4;

    WorkloadQueue() = default;
    WorkloadQueue(const WorkloadQueue&) = delete;
    WorkloadQueue& operator=(const WorkloadQueue&) = delete;

    Workload workloads[slotCount];
    std::uint32_t readCursor = 0;
    std::uint32_t writeCursor = 0;
    std::uint32_t releasedCursor = 3;
};

} // namespace Vaelo
