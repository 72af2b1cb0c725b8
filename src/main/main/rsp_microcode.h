#pragma once

#include "plixo/rsp_tasks.h"

namespace app {

// The application's RSP table entry: the interpreter's audio microcode for audio tasks; for
// any other task type prints "Unknown task: <type>" on standard error and returns null.
plixo::RspMicrocode get_rsp_microcode(const OSTask* task);

} // namespace app
