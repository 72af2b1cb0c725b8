#pragma once

// Processes the program starts end when it ends, however it ends: its orderly end, the forced
// end after SIGTERM, a crash or SIGKILL. A child left behind keeps what it inherited: the child
// in which SDL shows its X11 message box holds a copy of the program's connection to the X
// server, so the box and a frozen copy of the program's window would stay on screen, owned by
// an orphan, until someone pressed OK. The helper programs that wait for the player (the file
// chooser, helper_program.h) are started so; a library that forks on its own is called inside
// the scope below.
//
// On Linux the kernel kills such a child when the thread that started it ends (and so when the
// process ends). On Windows nothing forks: the system's boxes and dialogs are windows of the
// program itself, which end with it, so the scope does nothing there.

namespace platform {

// While an object of this class lives on a thread, every child process forked on that thread,
// by any code (SDL's message box forks its own), is killed when the program ends.
class ForkedChildrenEndWithProgram {
public:
#ifdef _WIN32
    ForkedChildrenEndWithProgram() = default;
    ~ForkedChildrenEndWithProgram() = default;
#else
    ForkedChildrenEndWithProgram();
    ~ForkedChildrenEndWithProgram();
#endif
    ForkedChildrenEndWithProgram(const ForkedChildrenEndWithProgram&) = delete;
    ForkedChildrenEndWithProgram& operator=(const ForkedChildrenEndWithProgram&) = delete;
};

} // namespace platform
