#pragma once

// The nine places where the port observes and adjusts the running game without changing its
// instructions. Each hook point is an instruction of a game function: before it runs, the
// translated code calls dispatch_game_hook with the hook's event number, its row in
// game_hook_table. The translator learns of a hook point from the text "@event:<n>" attached
// to the function under the instruction's index.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "plixo/plixo_context.h"

namespace N64Plixo {
struct Context;
}

namespace glue {

struct GameHookRow {
    const char* function_name;
    std::uint32_t vram; // the hooked instruction; 0 means the start of the function
};

inline constexpr std::size_t kGameHookCount = 9;

// Event n is row n: segment load start (0) and end (1), memory clear (2) and fill (3),
// graphics task submission (4), the two aspect-scaled f0 products (5, 6), the two idle
// loops (7, 8).
extern const std::array<GameHookRow, kGameHookCount> game_hook_table;

// The hook-text key of a row with vram 0: the function's start. Such a text is only written
// into the function's text output; it triggers nothing at run time.
inline constexpr std::int32_t kFunctionStartHookKey = -1;

// The instruction index under which a hook at `hook_vram` is attached to the function at
// `function_vram`: (hook_vram - function_vram) / 4, or kFunctionStartHookKey for vram 0.
std::int32_t game_hook_key(std::uint32_t hook_vram, std::uint32_t function_vram);

// "@event:" followed by the event number in decimal.
std::string game_hook_text(std::uint32_t event);

// Attaches every row's text to its function in `context`, row n as event n; a text already
// under the same key is replaced. On failure returns the reason and may have attached the
// earlier rows: "hooked function not found: <name>", or "hook address outside its function:
// <name>" for a row whose vram lies outside the function's code.
std::optional<std::string> attach_game_hooks(N64Plixo::Context& context, std::span<const GameHookRow> rows);

// The handlers that hook points reach in other parts of the game glue. A null member selects
// the default: segment-load and display-list handlers do nothing, the aspect scale is 1, and
// the idle wait only yields (thalvix::yield_briefly), so the game's idle loops still let
// messages in and other threads run.
struct GameHookHandlers {
    void (*on_load_begin)(std::uint32_t rom) = nullptr;
    void (*on_segment_loaded)(std::uint8_t* rdram, std::uint32_t vram, std::uint32_t size) = nullptr;
    void (*scan_display_list)(std::uint8_t* rdram, std::uint32_t task) = nullptr;
    void (*dump_display_list)(std::uint8_t* rdram, std::uint32_t task) = nullptr;
    float (*get_aspect_scale)() = nullptr;
    void (*idle_wait_timed)(std::uint8_t* rdram, std::uint32_t kind) = nullptr;
};

// Installs the handlers. Call during start-up, before any game thread runs.
void set_game_hook_handlers(const GameHookHandlers& handlers);

// The trigger_event function of the game's translation: called by translated code at every
// passage of a hook point, on the game thread that runs it. Reads a0, a1, s8 and ra as their
// low 32 bits and f0 as a single; events 5 and 6 write f0's single back. Event 4, the game's
// graphics task submission once a frame, also runs the mods' queued UI callbacks there
// (drain_mod_ui_callbacks). Event numbers without a hook point do nothing.
void dispatch_game_hook(std::uint8_t* rdram, plixo_context* ctx, std::uint32_t event);

} // namespace glue
