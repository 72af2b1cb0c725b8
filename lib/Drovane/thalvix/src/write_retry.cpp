#include "thalvix/write_retry.h"

#include <algorithm>

namespace thalvix {

bool WriteRetry::record(bool written) {
    if (written) {
        failures_ = 0;
        return false;
    }
    // Counted only as far as the back-off still grows, so a failure that lasts for days
    // cannot overflow the count.
    if (failures_ < 62) {
        failures_++;
    }
    return failures_ == 1;
}

bool WriteRetry::record_last(bool written) {
    (void)record(written);
    return !written;
}

std::chrono::milliseconds WriteRetry::retry_delay() const {
    if (failures_ == 0) {
        return std::chrono::milliseconds(0);
    }
    // Never a pause of nothing: a writer that fails at once would spin.
    const std::chrono::milliseconds first = std::max(backoff_.first, std::chrono::milliseconds(1));
    std::chrono::milliseconds delay = first;
    for (int failure = 1; failure < failures_ && delay < backoff_.longest; failure++) {
        delay *= 2;
    }
    return std::min(delay, std::max(backoff_.longest, first));
}

} // namespace thalvix
