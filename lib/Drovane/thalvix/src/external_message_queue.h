#pragma once

#include "thalvix/blocking_queue.h"
#include "thalvix/external_messages.h"

namespace thalvix::detail {

// The process-wide queue of records posted by host threads; console threads consume it.
BlockingQueue<QueuedMessage>& external_queue();

} // namespace thalvix::detail
