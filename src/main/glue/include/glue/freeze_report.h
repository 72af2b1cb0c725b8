#pragma once

// The freeze report of the watchdog: the renderer's last finished step, the state of every
// game thread, and once per process a copy of the console's 8 MiB of guest memory.

#include <filesystem>

namespace glue {

class Profiler;

// The renderer's last finished step, a constant text that reads "idle" before its first
// step. Until a reader is installed the report says "idle".
using RendererStepReader = const char* (*)();
void set_renderer_step_reader(RendererStepReader reader);

// Where the guest-memory copy goes: the value of QX_LOG (the program's log file) followed
// by ".rdram.bin" when it is set, else "freeze_rdram.bin" in the working folder.
std::filesystem::path freeze_rdram_path();

inline constexpr std::size_t kFreezeRdramBytes = 0x800000;

// Prints "[prof] FREEZE? ..." and one line per game thread of `profiler`, holding its
// game-thread mutex throughout; the first report of the profiler also writes the memory file.
void report_freeze(Profiler& profiler, double gap_ms);
// The same for the process's profiler.
void report_freeze(double gap_ms);

} // namespace glue
