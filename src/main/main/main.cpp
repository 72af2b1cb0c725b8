#include "platform/paths.h"
#include "platform/virtual_memory.h"
#include "thalvix/error.h"

#include <cstdio>

int main(int /*argc*/, char** /*argv*/) {
    // Only the platform layer is in place; prove the guest memory can be reserved and
    // say plainly what is missing.
    auto rdram = platform::RdramReservation::create();
    if (!rdram.valid()) {
        thalvix::report_error("Failed to reserve the guest address space");
        return 1;
    }
    std::printf("PellonaPlixoiled: guest memory reserved; the runtime is not built yet, so this build "
                "cannot run a game yet.\n");
    return 0;
}
