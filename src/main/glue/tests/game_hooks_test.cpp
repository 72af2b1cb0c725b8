/*
 * Checks the path of a game hook from table row to handler. Attaching turns each row's address
 * into an instruction index in the named function and stores a text there that carries the row's
 * position as the event number; dispatching takes that number back and picks the handler. The
 * handlers and the UI bridge are program-wide, so tests that install them also reset them, and the
 * fakes report through shared variables that have to be cleared between dispatches.
 */
#include "glue/game_hooks.h"

#include <N64Plixo/context.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "glue/ui_bridge.h"
#include "plixo/rdram.h"

namespace glue {
namespace {

using testing::ElementsAre;
using testing::Pair;
using testing::UnorderedElementsAre;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The game function a row names, at the address its name ends with.
std::uint32_t vram_from_name(const std::string& name) {
    // The last eight characters are read as hexadecimal, so "func_seg78_80100010" gives 0x80100010
    // whatever stands before them. A name that does not end in its address would not work here.
    return static_cast<std::uint32_t>(std::stoul(name.substr(name.size() - 8), nullptr, 16));
}

TEST(GameHooks, TableRowsAttachAtTheirInstructionIndices) {
    // A key is the distance from the function's start in 4-byte instructions: event 1 sits 141 * 4
    // = 0x234 bytes into func_80035CC0, at 0x80035EF4. The position in this list is the event
    // number, so reordering the table changes which handler an event reaches.
    const std::int32_t expected_keys[kGameHookCount] = {0, 141, 0, 0, 34, 39, 47, 12, 2};
    for (std::size_t event = 0; event < kGameHookCount; event++) {
        const GameHookRow& row = game_hook_table[event];
        EXPECT_EQ(game_hook_key(row.vram, vram_from_name(row.function_name)), expected_keys[event])
            << "event " << event;
    }
    // Address zero is not measured from the function at all but stands for the separate start key,
    // which differs from index 0.
    EXPECT_EQ(game_hook_key(0, 0x80035CC0), kFunctionStartHookKey);
}

TEST(GameHooks, HookTextsNameTheEventInDecimal) {
    EXPECT_EQ(game_hook_text(0), "@event:0");
    EXPECT_EQ(game_hook_text(8), "@event:8");
    EXPECT_EQ(game_hook_text(10), "@event:10");
}

// Builds functions filled with zero words, as attaching looks at names, addresses and lengths. The
// default of 200 words leaves room for the highest index in the table, 141.
N64Plixo::Context context_with(const std::vector<std::pair<std::string, std::uint32_t>>& functions,
                               std::size_t words = 200) {
    N64Plixo::Context context;
    for (const auto& [name, vram] : functions) {
        N64Plixo::Function function;
        function.name = name;
        function.vram = vram;
        function.words.assign(words, 0);
        // The size before the push is the index the new function will get. When a name comes
        // twice, the later copy takes over the entry.
        context.functions_by_name[name] = context.functions.size();
        context.functions.push_back(std::move(function));
    }
    return context;
}

N64Plixo::Context game_context() {
    std::vector<std::pair<std::string, std::uint32_t>> functions;
    // Functions with two hooks appear twice in the table and so twice in the context; lookup by
    // name finds the later copy, which is the one the checks read.
    for (const GameHookRow& row : game_hook_table) {
        functions.emplace_back(row.function_name, vram_from_name(row.function_name));
    }
    functions.emplace_back("func_80031000", 0x80031000);
    return context_with(functions);
}

const N64Plixo::Function& function_named(const N64Plixo::Context& context, const std::string& name) {
    return context.functions[context.functions_by_name.at(name)];
}

// Also shows that two rows for one function both stay attached when their indices differ, and that
// a function without a row gets no text.
TEST(GameHooks, AttachesTheGamesNineHookPoints) {
    N64Plixo::Context context = game_context();
    ASSERT_EQ(attach_game_hooks(context, game_hook_table), std::nullopt);
    EXPECT_THAT(function_named(context, "func_80035CC0").hook_texts,
                UnorderedElementsAre(Pair(0, "@event:0"), Pair(141, "@event:1")));
    EXPECT_THAT(function_named(context, "func_80033240").hook_texts, ElementsAre(Pair(0, "@event:2")));
    EXPECT_THAT(function_named(context, "func_80033244").hook_texts, ElementsAre(Pair(0, "@event:3")));
    EXPECT_THAT(function_named(context, "func_800326FC").hook_texts, ElementsAre(Pair(34, "@event:4")));
    EXPECT_THAT(function_named(context, "func_800346A0").hook_texts,
                UnorderedElementsAre(Pair(39, "@event:5"), Pair(47, "@event:6")));
    EXPECT_THAT(function_named(context, "func_80031D60").hook_texts, ElementsAre(Pair(12, "@event:7")));
    EXPECT_THAT(function_named(context, "func_seg78_80100010").hook_texts, ElementsAre(Pair(2, "@event:8")));
    EXPECT_TRUE(function_named(context, "func_80031000").hook_texts.empty());
}

TEST(GameHooks, AttachingReplacesTextsAndUsesTheStartKeyForVramZero) {
    N64Plixo::Context context = context_with({{"func_80100000", 0x80100000}});
    // Rows 0 and 2 both lie 0x10 bytes in, which is index 4, so the later row's text replaces the
    // earlier one. Row 1 has address zero and lands on the start key, -1.
    const GameHookRow rows[] = {{"func_80100000", 0x80100010}, {"func_80100000", 0}, {"func_80100000", 0x80100010}};
    ASSERT_EQ(attach_game_hooks(context, rows), std::nullopt);
    EXPECT_THAT(function_named(context, "func_80100000").hook_texts,
                UnorderedElementsAre(Pair(4, "@event:2"), Pair(-1, "@event:1")));
}

TEST(GameHooks, AttachingFailsForAMissingFunctionOrAnAddressOutsideIt) {
    // Four words cover 0x80100000 to 0x8010000F, so the last address that can be hooked is
    // 0x8010000C, at index 3.
    N64Plixo::Context context = context_with({{"func_80100000", 0x80100000}}, 4);
    const GameHookRow missing[] = {{"func_80100000", 0x80100000}, {"func_80DEAD00", 0x80DEAD00}};
    EXPECT_EQ(attach_game_hooks(context, missing), "hooked function not found: func_80DEAD00");

    const GameHookRow last_word[] = {{"func_80100000", 0x8010000C}};
    EXPECT_EQ(attach_game_hooks(context, last_word), std::nullopt);
    const GameHookRow past_end[] = {{"func_80100000", 0x80100010}};
    EXPECT_EQ(attach_game_hooks(context, past_end), "hook address outside its function: func_80100000");
    // Four bytes before the start works out as index -1, the same number as the start key, so it
    // has to be rejected by range and not taken as a key.
    const GameHookRow before_start[] = {{"func_80100000", 0x800FFFFC}};
    EXPECT_EQ(attach_game_hooks(context, before_start), "hook address outside its function: func_80100000");
}

// Fake handlers record what reached them.
std::vector<std::string> calls;
// A made-up address that the fakes compare and never read, so no guest memory is needed behind it.
std::uint8_t* const kRdram = reinterpret_cast<std::uint8_t*>(0x10000);

void check_rdram(std::uint8_t* rdram) {
    EXPECT_EQ(rdram, kRdram);
}
void fake_load_begin(std::uint32_t rom) {
    calls.push_back("load_begin " + std::to_string(rom));
}
void fake_segment_loaded(std::uint8_t* rdram, std::uint32_t vram, std::uint32_t size) {
    check_rdram(rdram);
    calls.push_back("segment_loaded " + std::to_string(vram) + " " + std::to_string(size));
}
void fake_scan(std::uint8_t* rdram, std::uint32_t task) {
    check_rdram(rdram);
    calls.push_back("scan " + std::to_string(task));
}
void fake_dump(std::uint8_t* rdram, std::uint32_t task) {
    check_rdram(rdram);
    calls.push_back("dump " + std::to_string(task));
}
float fake_aspect_scale() {
    return 0.75f;
}
void fake_idle(std::uint8_t* rdram, std::uint32_t kind) {
    check_rdram(rdram);
    calls.push_back("idle " + std::to_string(kind));
}

class GameHookDispatch : public testing::Test {
protected:
    void SetUp() override {
        calls.clear();
        // The order follows the fields of the handler table; a swap of two handlers of the same
        // type would still compile.
        set_game_hook_handlers(
            {fake_load_begin, fake_segment_loaded, fake_scan, fake_dump, fake_aspect_scale, fake_idle});
        plixo_context_init(&ctx_);
        // Registers hold sign-extended values; handlers see the low words.
        ctx_.r4 = plixo::sign_extend_32(0x80123456);
        ctx_.r5 = 0x1000;
        ctx_.r30 = plixo::sign_extend_32(0x9000);
        ctx_.r31 = plixo::sign_extend_32(0x80031234);
    }
    // Puts the default handlers back, so no fake stays installed for a later test.
    void TearDown() override { set_game_hook_handlers({}); }

    // Clears the record first, so the result holds the calls of this one event.
    std::vector<std::string> dispatch(std::uint32_t event) {
        calls.clear();
        dispatch_game_hook(kRdram, &ctx_, event);
        return calls;
    }

    plixo_context ctx_{};
};

TEST_F(GameHookDispatch, RoutesEachEventToItsHandler) {
    // 2148676694 is 0x80123456, the low word of r4; the sign-extended upper half must not reach
    // the handler.
    EXPECT_THAT(dispatch(0), ElementsAre("load_begin 2148676694"));
    // The size comes from r30, not r5: 0x9000 is 36864.
    EXPECT_THAT(dispatch(1), ElementsAre("segment_loaded 2148676694 36864"));
    // One event feeds two handlers, the scan before the dump.
    EXPECT_THAT(dispatch(4), ElementsAre("scan 2148676694", "dump 2148676694"));
    EXPECT_THAT(dispatch(7), ElementsAre("idle 0"));
    EXPECT_THAT(dispatch(8), ElementsAre("idle 0"));
    // Nine rows make 8 the last valid event; numbers beyond it are ignored, up to the largest the
    // type can hold.
    for (std::uint32_t event : {9u, 10u, 0xFFFFFFFFu}) {
        EXPECT_THAT(dispatch(event), ElementsAre()) << "event " << event;
    }
}

TEST_F(GameHookDispatch, MemoryHooksCheckTheRangeAgainstRdram) {
    CaptureStderr();
    // 0x80123456 plus the 0x1000 bytes in r5 ends well inside guest memory, so nothing is printed.
    EXPECT_THAT(dispatch(2), ElementsAre());
    EXPECT_EQ(GetCapturedStderr(), "");

    // Now the range ends at 0x80800800, 0x800 bytes past the 8 MiB mark at 0x80800000. The start
    // is still inside, so a check of the start address alone would miss it.
    ctx_.r4 = plixo::sign_extend_32(0x807FF800);
    CaptureStderr();
    dispatch(2);
    dispatch(3);
    EXPECT_EQ(GetCapturedStderr(), "[qx] bzero(0x807FF800, 0x1000) from ra 0x80031234 leaves RDRAM\n"
                                   "[qx] fill(0x807FF800, 0x1000) from ra 0x80031234 leaves RDRAM\n");
}

TEST_F(GameHookDispatch, AspectHooksScaleOnlyTheSingleInF0) {
    for (std::uint32_t event : {5u, 6u}) {
        // The 64-bit write comes first because it covers the whole register; the single then
        // replaces the lower half. The hook must turn 320 into 320 * 0.75 = 240 and keep the upper
        // half as it is.
        ctx_.f0.u64 = 0xDEADBEEF00000000ull;
        ctx_.f0.fl = 320.0f;
        EXPECT_THAT(dispatch(event), ElementsAre());
        EXPECT_EQ(ctx_.f0.fl, 240.0f);
        EXPECT_EQ(ctx_.f0.u64 >> 32, 0xDEADBEEFu) << "event " << event;
    }
}

// Stands for the UI's drain: records what it was given, then clobbers every register, as the
// guest callbacks it runs may.
plixo_context drained_with{};
bool odd_singles_in_the_copy = false;
void fake_drain(std::uint8_t* rdram, plixo_context* ctx) {
    check_rdram(rdram);
    calls.push_back("drain");
    drained_with = *ctx;
    // The context holds a pointer into itself for the odd singles. A plain copy would still point
    // at the original's registers, so the pointer has to be bound again to the copy, and this
    // records whether it was.
    odd_singles_in_the_copy = ctx->f_odd == reinterpret_cast<std::uint32_t*>(&ctx->f1);
    // Overwrites everything ahead of the reserved field; had the dispatcher passed the game's own
    // context, the comparison in the test would fail.
    std::memset(ctx, 0xA5, offsetof(plixo_context, reserved));
}

TEST_F(GameHookDispatch, TheFramesGraphicsTaskRunsTheModUiCallbacksOnACopyOfTheGamesRegisters) {
    UiBridge bridge;
    bridge.drain_mod_callbacks = &fake_drain;
    set_ui_bridge(bridge);
    // Deliberately not a multiple of 8, so the alignment of the callbacks' stack is exercised: the
    // expected 0x803FEFD8 is 36 bytes lower and divisible by 8.
    ctx_.r29 = plixo::sign_extend_32(0x803FEFFC);
    ctx_.f1.fl = 2.5f;
    ctx_.fr_mode = 1;
    // Must follow the change of fr_mode, and the snapshot must follow both, or the later
    // comparison would see this setup as a change.
    plixo_context_bind_f_odd(&ctx_);
    const plixo_context before = ctx_;

    EXPECT_THAT(dispatch(4), ElementsAre("scan 2148676694", "dump 2148676694", "drain"));
    set_ui_bridge({});
    EXPECT_EQ(std::memcmp(&before, &ctx_, sizeof(ctx_)), 0) << "the game's registers are left as they were";
    // The callbacks' stack lies below the game's, 8-byte aligned; everything else is the game's.
    EXPECT_EQ(drained_with.r29, plixo::sign_extend_32(0x803FEFD8));
    EXPECT_EQ(drained_with.r4, ctx_.r4);
    EXPECT_EQ(drained_with.r31, ctx_.r31);
    EXPECT_EQ(drained_with.f1.fl, 2.5f);
    EXPECT_TRUE(odd_singles_in_the_copy);
    EXPECT_THAT(dispatch(4), ElementsAre("scan 2148676694", "dump 2148676694")) << "no UI, nothing to drain";
}

TEST_F(GameHookDispatch, DefaultHandlersLeaveTheGameAlone) {
    // Replaces the fakes from SetUp with the defaults, whose aspect scale must leave 320 unchanged
    // at events 5 and 6. The byte comparison covers the whole context, not just f0.
    set_game_hook_handlers({});
    ctx_.f0.fl = 320.0f;
    const plixo_context before = ctx_;
    for (std::uint32_t event : {0u, 1u, 4u, 5u, 6u}) {
        dispatch_game_hook(kRdram, &ctx_, event);
    }
    EXPECT_EQ(std::memcmp(&before, &ctx_, sizeof(ctx_)), 0);
    EXPECT_TRUE(calls.empty());
}

} // namespace
} // namespace glue
