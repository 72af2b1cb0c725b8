/*
 * Measures how long the named steps of a full sync take and prints the sums to stderr. A
 * PhaseTimer charges the time since its previous mark to the label given, both in its own table
 * and in the shared PhaseTotals. The end label closes the sync: only then are the window totals
 * and a slow sync's own breakdown considered for printing. The shared totals are updated without a
 * lock, so timers that share them must not mark at the same time.
 */
#include "vaelo/full_sync_phases.h"

#include <cstdio>

#include "vaelo/full_sync_progress.h"
#include "vaelo/time_source.h"

namespace Vaelo {

namespace {

// Adds `elapsed` to `label`'s entry, appending the label while there is room.
template <std::uint32_t Capacity>
void addTime(const char* (&labels)[Capacity], double (&milliseconds)[Capacity], std::uint32_t& count, const char* label,
             double elapsed) {
    std::uint32_t index = 0;
    // Labels are compared by address and their pointers kept, so a step must pass the same
    // long-lived string each time.
    while (index < count && labels[index] != label) {
        index++;
    }
    if (index == count) {
        // With the table full, a new label's time is dropped; known labels still add up.
        if (count == Capacity) {
            return;
        }
        labels[count++] = label;
    }
    milliseconds[index] += elapsed;
}

} // namespace

PhaseTotals& PhaseTotals::process() {
    static PhaseTotals totals;
    return totals;
}

PhaseTimer::PhaseTimer(bool profile, TimeSource& clock, PhaseTotals& totals)
    : profile(profile), clock(clock), totals(totals) {
    if (profile) {
        startTime = clock.nowNanoseconds();
        previousMark = startTime;
        // A negative start means that no window is open yet.
        if (totals.windowStart < 0) {
            totals.windowStart = startTime;
        }
    }
    lastFinishedStep.store(FullSyncPhase::start, std::memory_order_relaxed);
}

void PhaseTimer::mark(const char* label) {
    // Published even when profiling is off.
    lastFinishedStep.store(label, std::memory_order_relaxed);
    if (!profile) {
        return;
    }
    const std::int64_t now = clock.nowNanoseconds();
    const double elapsed = static_cast<double>(now - previousMark) / 1e6;
    previousMark = now;
    addTime(labels, milliseconds, count, label, elapsed);
    addTime(totals.labels, totals.milliseconds, totals.count, label, elapsed);
    if (label != FullSyncPhase::end) {
        return;
    }

    totals.fullSyncs++;
    if (now - totals.windowStart >= PhaseTotals::windowNanoseconds) {
        double sum = 0.0;
        for (std::uint32_t i = 0; i < totals.count; i++) {
            sum += totals.milliseconds[i];
        }
        std::fprintf(stderr, "[prof] Vaelo 5s window: %d full syncs, %.0f ms total;",
                     static_cast<int>(totals.fullSyncs), sum);
        for (std::uint32_t i = 0; i < totals.count; i++) {
            if (totals.milliseconds[i] >= 5.0) {
                std::fprintf(stderr, " %s %.0f;", totals.labels[i], totals.milliseconds[i]);
            }
        }
        std::fprintf(stderr, "\n");
        // The labels keep their places; only the times start over.
        for (std::uint32_t i = 0; i < totals.count; i++) {
            totals.milliseconds[i] = 0.0;
        }
        totals.fullSyncs = 0;
        totals.windowStart = now;
    }
    if (static_cast<double>(now - startTime) / 1e6 > slowFullSyncMilliseconds) {
        std::fprintf(stderr, "[prof] Vaelo fullSync phases:");
        for (std::uint32_t i = 0; i < count; i++) {
            if (milliseconds[i] >= 1.0) {
                std::fprintf(stderr, " %s %.0f ms;", labels[i], milliseconds[i]);
            }
        }
        std::fprintf(stderr, "\n");
    }
}

} // namespace Vaelo
