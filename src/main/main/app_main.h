#pragma once

// The program's main function: prepares the process, registers the game and the
// application's services, builds the callback tables and runs the runtime until the player
// quits. 0 after a normal run, 1 when the program's version text cannot be parsed.
int app_main(int argc, char** argv);
