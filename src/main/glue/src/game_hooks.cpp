/*
 * Connects fixed places in the game's code to host handlers. attach_game_hooks writes an event
 * number into the function data for each table row, and dispatch_game_hook takes such a number at
 * run time, picks the arguments out of the guest registers and calls the matching handler. The
 * handlers sit in one shared table that has a default for every entry, so dispatch can call them
 * without null checks.
 */
#include "glue/game_hooks.h"

#include <N64Plixo/context.h>

#include "glue/guest_diagnostics.h"
#include "glue/ui_bridge.h"
#include "thalvix/external_messages.h"

namespace glue {
namespace {

constexpr std::uint32_t kHookInstructionSize = 4;
constexpr std::uint32_t kIdleWaitKind = 0;

// Each value is the index of a row in game_hook_table, because attach_game_hooks uses the row's
// position as its event number. Reordering the rows or these values on one side only would send
// hooks to the wrong handler.
enum GameHookEvent : std::uint32_t {
    LoadBegin = 0,
    SegmentLoaded = 1,
    MemoryClear = 2,
    MemoryFill = 3,
    GraphicsTask = 4,
    AspectScaleFirst = 5,
    AspectScaleSecond = 6,
    IdleLoopMain = 7,
    IdleLoopSegment = 8,
};

void no_load_begin(std::uint32_t) {}
void no_segment_loaded(std::uint8_t*, std::uint32_t, std::uint32_t) {}
void no_display_list_handler(std::uint8_t*, std::uint32_t) {}
float unit_aspect_scale() {
    return 1.0f;
}
void yield_idle_wait(std::uint8_t* rdram, std::uint32_t) {
    // The default gives other threads a chance to run, since the game's idle loop would otherwise
    // spin.
    thalvix::yield_briefly(rdram);
}

constexpr GameHookHandlers hooks_with_defaults(GameHookHandlers handlers) {
    if (handlers.on_load_begin == nullptr)
        handlers.on_load_begin = no_load_begin;
    if (handlers.on_segment_loaded == nullptr)
        handlers.on_segment_loaded = no_segment_loaded;
    if (handlers.scan_display_list == nullptr)
        handlers.scan_display_list = no_display_list_handler;
    if (handlers.dump_display_list == nullptr)
        handlers.dump_display_list = no_display_list_handler;
    if (handlers.get_aspect_scale == nullptr)
        handlers.get_aspect_scale = unit_aspect_scale;
    if (handlers.idle_wait_timed == nullptr)
        handlers.idle_wait_timed = yield_idle_wait;
    return handlers;
}

// Written during start-up, before game threads exist; read only by game threads.
constinit GameHookHandlers installed_handlers = hooks_with_defaults({});

std::uint32_t low_word(gpr value) {
    return static_cast<std::uint32_t>(value);
}

} // namespace

// Several rows can name the same function, each with its own address inside it.
const std::array<GameHookRow, kGameHookCount> game_hook_table = {{
    {"func_80035CC0", 0x80035CC0},
    {"func_80035CC0", 0x80035EF4},
    {"func_80033240", 0x80033240},
    {"func_80033244", 0x80033244},
    {"func_800326FC", 0x80032784},
    {"func_800346A0", 0x8003473C},
    {"func_800346A0", 0x8003475C},
    {"func_80031D60", 0x80031D90},
    {"func_seg78_80100010", 0x80100018},
}};

std::int32_t game_hook_key(std::uint32_t hook_vram, std::uint32_t function_vram) {
    if (hook_vram == 0) {
        return kFunctionStartHookKey;
    }
    // The key counts instructions from the start of the function: a hook at 0x80035EF4 in a
    // function at 0x80035CC0 is 0x234 bytes in, which gives 141. A zero address asks for the
    // function start key instead.
    return static_cast<std::int32_t>((hook_vram - function_vram) / kHookInstructionSize);
}

std::string game_hook_text(std::uint32_t event) {
    return "@event:" + std::to_string(event);
}

// Returns nullopt on success or a message for the first row that fails. Rows before that one have
// already been written to the context.
std::optional<std::string> attach_game_hooks(N64Plixo::Context& context, std::span<const GameHookRow> rows) {
    for (std::size_t event = 0; event < rows.size(); event++) {
        const GameHookRow& row = rows[event];
        const auto found = context.functions_by_name.find(row.function_name);
        if (found == context.functions_by_name.end()) {
            return std::string("hooked function not found: ") + row.function_name;
        }
        N64Plixo::Function& function = context.functions[found->second];
        // A hook outside the function's code would never fire; say so instead of dropping it.
        const std::uint64_t code_end = std::uint64_t{function.vram} + function.words.size() * kHookInstructionSize;
        if (row.vram != 0 && (row.vram < function.vram || row.vram >= code_end)) {
            return std::string("hook address outside its function: ") + row.function_name;
        }
        // Row 4 gets the text "@event:4". A second row with the same function and key would
        // replace the first.
        function.hook_texts[game_hook_key(row.vram, function.vram)] = game_hook_text(static_cast<std::uint32_t>(event));
    }
    return std::nullopt;
}

void set_game_hook_handlers(const GameHookHandlers& handlers) {
    // The whole table is replaced, not merged: a handler left null here returns to its default
    // even if an earlier call had set it.
    installed_handlers = hooks_with_defaults(handlers);
}

void dispatch_game_hook(std::uint8_t* rdram, plixo_context* ctx, std::uint32_t event) {
    const GameHookHandlers& handlers = installed_handlers;
    // Registers are wider than guest addresses, so only the low 32 bits of r4, the first argument,
    // are kept.
    const std::uint32_t a0 = low_word(ctx->r4);
    switch (event) {
    case LoadBegin:
        handlers.on_load_begin(a0);
        break;
    case SegmentLoaded:
        handlers.on_segment_loaded(rdram, a0, low_word(ctx->r30));
        break;
    case MemoryClear:
        // r5 is the second argument, the size, and r31 the return address, which lets the message
        // name the caller.
        check_rdram_bounds("bzero", a0, low_word(ctx->r5), low_word(ctx->r31));
        break;
    case MemoryFill:
        check_rdram_bounds("fill", a0, low_word(ctx->r5), low_word(ctx->r31));
        break;
    case GraphicsTask:
        handlers.scan_display_list(rdram, a0);
        handlers.dump_display_list(rdram, a0);
        // Once a frame, on a game thread: where mods' UI callbacks run.
        drain_mod_ui_callbacks(rdram, ctx);
        break;
    case AspectScaleFirst:
    case AspectScaleSecond:
        // Only the single in the slot's low word changes; the rest of the slot stays.
        ctx->f0.fl = ctx->f0.fl * handlers.get_aspect_scale();
        break;
    case IdleLoopMain:
    case IdleLoopSegment:
        handlers.idle_wait_timed(rdram, kIdleWaitKind);
        break;
    // An unknown event number is ignored and the game carries on.
    default:
        break;
    }
}

} // namespace glue
