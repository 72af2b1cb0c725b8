/*
 * Picks the microcode function for a task by its type alone and returns it without running it.
 */
#include "rsp_microcode.h"

#include <cstdio>

#include "rsp/audio_task.h"
#include "thalvix/ultra_types.h"

namespace app {

plixo::RspMicrocode get_rsp_microcode(const OSTask* task) {
    if (task->type == thalvix::kTaskTypeAudio) {
        return &run_audio_ucode;
    }
    std::fprintf(stderr, "Unknown task: %u\n", task->type);
    return nullptr;
}

} // namespace app
