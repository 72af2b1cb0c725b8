/* The mini-game's entry, linked first in its main code: it records the register the boot
   hands over and starts the game's first thread. */
#include "minigame.h"

void boot_main(u32 a0) {
    start_game(a0);
}
