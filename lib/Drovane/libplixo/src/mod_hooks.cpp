#include "plixo/mod_hooks.h"

#include <cstring>
#include <memory>
#include <string>

#include "mod_callbacks.h"
#include "platform/thread_exit.h"
#include "plixo/export_registry.h"
#include "plixo/rdram.h"

namespace plixo::mods {
namespace {

constexpr const char* kModHooksSource = "lib/Drovane/libplixo/src/mod_hooks";

// Never destroyed: a game thread may still run a hook point while the process ends.
std::vector<HookSlot>& slot_table() {
    static auto* const slots = new std::vector<HookSlot>;
    return *slots;
}

// The registers each hook slot running on this thread was entered with, innermost last, above
// a context of zeros that the return exports read outside any slot. Contexts are allocated
// one by one and kept when slots return, so a running slot's entry stays where it is while
// nested slots push theirs, and a thread allocates only when it nests deeper than before.
struct HookContextStack {
    std::vector<std::unique_ptr<plixo_context>> contexts;
    std::size_t depth = 1; // contexts in use, the zero one included

    HookContextStack() { contexts.push_back(std::make_unique<plixo_context>()); }
    const plixo_context& top() const { return *contexts[depth - 1]; }
};

HookContextStack& hook_context_stack() {
    return platform::thread_object<HookContextStack>();
}

} // namespace

void resize_hook_slots(std::uint64_t count) {
    slot_table().resize(count);
}

void set_hook_slot_return(std::uint64_t slot, bool at_return) {
    slot_table().at(slot).at_return = at_return;
}

void add_hook_callback(std::uint64_t slot, std::uint64_t mod_index, GenericFunction function) {
    slot_table().at(slot).callbacks.push_back({mod_index, function});
}

void sort_hook_callbacks(const ModContext& context) {
    for (HookSlot& slot : slot_table()) {
        detail::sort_by_mod_order(slot.callbacks, context, slot.at_return);
    }
}

void clear_hook_slots() {
    slot_table().clear();
}

void run_hook(std::uint8_t* rdram, plixo_context* ctx, std::uint64_t slot) {
    const std::vector<HookSlot>& slots = slot_table();
    if (slot >= slots.size()) {
        char printed[128];
        std::snprintf(printed, sizeof(printed),
                      "Hook slot %zu triggered, but only %zu hook slots have been registered!\n",
                      static_cast<std::size_t>(slot), slots.size());
        detail::end_with_mod_error(printed, "Encountered an error with loaded mods: hook slot out of bounds",
                                   kModHooksSource, __LINE__, "run_hook");
    }
    HookContextStack& stack = hook_context_stack();
    if (stack.depth == stack.contexts.size()) {
        stack.contexts.push_back(std::make_unique<plixo_context>());
    }
    plixo_context& saved = *stack.contexts[stack.depth];
    std::memcpy(&saved, ctx, sizeof(plixo_context));
    ++stack.depth;
    // Also when a callback unwinds the thread (a console thread destroyed inside a hook).
    struct Pop {
        HookContextStack& stack;
        ~Pop() { --stack.depth; }
    } pop{stack};
    detail::run_callbacks(slots[slot].callbacks, rdram, ctx, saved);
}

// Guest registers hold 32-bit values sign-extended, so the 32-bit and pointer results are
// all the sign extension of the saved r2's low word.

void plixohook_get_return_s32(std::uint8_t*, plixo_context* ctx) {
    ctx->r2 = sign_extend_32(static_cast<std::uint32_t>(hook_context_stack().top().r2));
}

void plixohook_get_return_u32(std::uint8_t* rdram, plixo_context* ctx) {
    plixohook_get_return_s32(rdram, ctx);
}

void plixohook_get_return_ptr(std::uint8_t* rdram, plixo_context* ctx) {
    plixohook_get_return_s32(rdram, ctx);
}

void plixohook_get_return_s16(std::uint8_t*, plixo_context* ctx) {
    ctx->r2 =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int16_t>(hook_context_stack().top().r2)));
}

void plixohook_get_return_u16(std::uint8_t*, plixo_context* ctx) {
    ctx->r2 = static_cast<std::uint16_t>(hook_context_stack().top().r2);
}

void plixohook_get_return_s8(std::uint8_t*, plixo_context* ctx) {
    ctx->r2 =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int8_t>(hook_context_stack().top().r2)));
}

void plixohook_get_return_u8(std::uint8_t*, plixo_context* ctx) {
    ctx->r2 = static_cast<std::uint8_t>(hook_context_stack().top().r2);
}

// A 64-bit result comes back as two registers: the upper half in r2, the lower in r3.
void plixohook_get_return_s64(std::uint8_t*, plixo_context* ctx) {
    const plixo_context& saved = hook_context_stack().top();
    ctx->r2 = sign_extend_32(static_cast<std::uint32_t>(saved.r2));
    ctx->r3 = sign_extend_32(static_cast<std::uint32_t>(saved.r3));
}

void plixohook_get_return_u64(std::uint8_t* rdram, plixo_context* ctx) {
    plixohook_get_return_s64(rdram, ctx);
}

// Bit for bit: a float result is only the low word of f0, and the rest of f0 is left alone.
void plixohook_get_return_float(std::uint8_t*, plixo_context* ctx) {
    ctx->f0.u32l = hook_context_stack().top().f0.u32l;
}

void plixohook_get_return_double(std::uint8_t*, plixo_context* ctx) {
    ctx->f0.u64 = hook_context_stack().top().f0.u64;
}

void register_hook_exports() {
    static constexpr struct {
        const char* name;
        plixo_func* function;
    } kExports[] = {
        {"plixohook_get_return_s32", &plixohook_get_return_s32},
        {"plixohook_get_return_u32", &plixohook_get_return_u32},
        {"plixohook_get_return_ptr", &plixohook_get_return_ptr},
        {"plixohook_get_return_s16", &plixohook_get_return_s16},
        {"plixohook_get_return_u16", &plixohook_get_return_u16},
        {"plixohook_get_return_s8", &plixohook_get_return_s8},
        {"plixohook_get_return_u8", &plixohook_get_return_u8},
        {"plixohook_get_return_s64", &plixohook_get_return_s64},
        {"plixohook_get_return_u64", &plixohook_get_return_u64},
        {"plixohook_get_return_float", &plixohook_get_return_float},
        {"plixohook_get_return_double", &plixohook_get_return_double},
    };
    for (const auto& [name, function] : kExports) {
        overlays::register_export(name, function);
    }
}

} // namespace plixo::mods
