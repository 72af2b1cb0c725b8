#include "thalvix/services.h"

#include "thalvix/scheduler.h"
#include "thalvix/thread_cleanup.h"
#include "thalvix/timers.h"

namespace thalvix {

void start_services(std::uint8_t* rdram, WindowHandle /*window*/) {
    mark_game_thread();
    // The Gfx, SP Task and VI threads start here once they exist.
    start_timer_thread(rdram);
    if (auto set_rate = installed_callbacks().audio.set_sample_rate) {
        set_rate(48000);
    }
    start_cleanup_thread();
}

} // namespace thalvix
