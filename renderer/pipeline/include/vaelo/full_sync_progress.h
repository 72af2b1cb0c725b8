#pragma once

// How far the frame pipeline got: the step of full-sync processing (or of the workload side)
// that was reached last, for the freeze report to name when the renderer stops moving.

#include <atomic>

namespace Vaelo {

// Points at one of the pipeline's fixed step names ("idle" before the first step). Written
// at every step and read from other threads, so it is a relaxed atomic: the reader only
// needs some recent step, never one that was torn.
extern std::atomic<const char*> lastFinishedStep;

} // namespace Vaelo
