#include "platform/process_exit.h"

#include <stdlib.h>

namespace platform {

// The C runtime mingw-w64 links (msvcrt) has no quick_exit; its _exit ends the process without
// running exit handlers or destructors, as quick_exit does.
void quick_exit(int status) {
    _exit(status);
}

} // namespace platform
