#pragma once

namespace platform {

// Ends the process with `status` at once: no static destructors and no exit handlers run, so
// that threads still running cannot meet objects torn down under them. Standard streams are
// not flushed here: flush them first.
[[noreturn]] void quick_exit(int status);

} // namespace platform
