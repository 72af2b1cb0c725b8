#pragma once

// The registry's queue of configuration save requests: many producers (the menus, the
// exports, enable_mod), one consumer (the save thread), whose timed wait runs on the
// monotonic clock so a change of the wall clock never stretches or cuts the quiet period.

#include "plixo/mod_config_storage.h"
#include "thalvix/blocking_queue.h"

namespace plixo::mods {

struct ConfigSaveQueue : thalvix::BlockingQueue<ModConfigQueueRequest> {};

} // namespace plixo::mods
