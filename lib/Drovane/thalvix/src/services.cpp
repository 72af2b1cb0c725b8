/*
 * Brings up the runtime services, marking the calling thread as a game thread first. If the event
 * threads fail to start, neither the timer nor the cleanup thread is started.
 */
#include "thalvix/services.h"

#include "thalvix/audio_interface.h"
#include "thalvix/event_threads.h"
#include "thalvix/scheduler.h"
#include "thalvix/thread_cleanup.h"
#include "thalvix/timers.h"

namespace thalvix {

namespace {
constexpr std::uint32_t kOutputSampleRate = 48000;
} // namespace

bool start_services(std::uint8_t* rdram, WindowHandle window) {
    mark_game_thread();
    if (!start_event_threads(rdram, window)) {
        return false;
    }
    start_timer_thread(rdram);
    ai_set_frequency(kOutputSampleRate);
    start_cleanup_thread();
    return true;
}

} // namespace thalvix
