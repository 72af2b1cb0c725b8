#pragma once

#include "thalvix/blocking_queue.h"
#include "thalvix/event_threads.h"

namespace thalvix::detail {

// The Gfx Thread's work: console threads post tasks, the VI Thread screen updates and any
// thread that stores a configuration its update. Lives for the whole process, so updates
// stored before the Gfx Thread starts (the settings load) wait for it.
BlockingQueue<GfxAction>& gfx_action_queue();

} // namespace thalvix::detail
