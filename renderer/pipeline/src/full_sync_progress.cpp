/*
 * Defines the shared label of the last finished step, initially idle.
 */
#include "vaelo/full_sync_progress.h"

namespace Vaelo {

std::atomic<const char*> lastFinishedStep{"idle"};

} // namespace Vaelo
