/*
 * Holds one process-wide atomic exit flag, false until it is set.
 */
#include "thalvix/exit_flag.h"

namespace thalvix {

std::atomic<bool>& exit_flag() {
    static std::atomic<bool> flag{false};
    return flag;
}

} // namespace thalvix
