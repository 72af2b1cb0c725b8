#pragma once

// The one call through which the application hands control to the runtime. It returns
// only when the whole system has shut down (or at once when guest memory could not be
// reserved).

#include "platform/virtual_memory.h"
#include "plixo/rsp_tasks.h"
#include "plixo/version.h"
#include "thalvix/callbacks.h"

namespace plixo {

// On the program's main thread, after the game was registered and the data folder set:
// installs the callback tables, creates the window (written back into `window` when it was
// empty), checks the stored ROMs, prepares the mod folders, reserves guest memory, starts
// the game start thread, pumps the window every millisecond until the exit flag is set,
// then shuts everything down.
void start_runtime(const ModVersion& version, thalvix::WindowHandle& window, const RspUcodeCallbacks& rsp,
                   const thalvix::renderer::RendererCallbacks& renderer, const thalvix::AudioCallbacks& audio,
                   const thalvix::InputCallbacks& input, const thalvix::GfxCallbacks& gfx,
                   const thalvix::EventCallbacks& events, const thalvix::ErrorCallbacks& error,
                   const thalvix::ThreadCallbacks& threads);

// How start_runtime obtains guest memory: the 4 GiB reservation with its 512 MiB read-write
// window. Tests substitute one that fails; nullptr restores the real one.
using RdramReserver = platform::RdramReservation (*)();
void set_rdram_reserver(RdramReserver reserver);

// Runs at shutdown once every thread the runtime knows has stopped and just before guest memory
// is released: the last moment for the application's own readers of guest memory to stop.
void set_before_rdram_release(void (*hook)());

inline constexpr const char* kRdramAllocationFailedMessage = "Failed to allocate memory!";

} // namespace plixo
