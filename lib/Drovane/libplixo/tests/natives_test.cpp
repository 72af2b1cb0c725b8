/*
 * Tests the natives that game code calls, which read arguments from a guest register context and
 * stack, call a console core and put the result back in registers. Most checks run from one table:
 * the fixture reserves guest memory and installs cores that append their arguments to a shared
 * string, and the string and the whole context are compared with what the case expects. A second
 * fixture swaps in the default cores and a clock that stands still, then reads the effects back
 * from guest memory and the scheduler. Cores and clock are process-wide, so the fixtures reset
 * them.
 */
#include "plixo/natives.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "platform/virtual_memory.h"
#include "plixo/console_cores.h"
#include "plixo/native_table.h"
#include "plixo/rdram.h"
#include "thalvix/scheduler.h"
#include "thalvix/ultra_types.h"

namespace plixo {
namespace {

// Guest addresses for the objects the cases name, at least 0x100 apart so that their blocks do not
// overlap. The recording cores only print them; the tests on the real services also keep data
// there.
constexpr std::uint32_t kThread = 0x80100000;
constexpr std::uint32_t kQueue = 0x80100100;
constexpr std::uint32_t kRing = 0x80100200;
constexpr std::uint32_t kViMode = 0x80100300;
constexpr std::uint32_t kTimer = 0x80100400;
constexpr std::uint32_t kStatus = 0x80100500;
constexpr std::uint32_t kPads = 0x80100600;
constexpr std::uint32_t kPfs = 0x80100700;
constexpr std::uint32_t kAudioBuffer = 0x80100800;
constexpr std::uint32_t kTask = 0x80100900;
// The last byte of its guest word, so the store to it has to be a single byte; the byte before it
// shares the word and is checked for damage.
constexpr std::uint32_t kBitPattern = 0x80100A03;
constexpr std::uint32_t kStackPointer = 0x803FF000;

// A 32-bit guest value as the caller's register holds it.
constexpr std::uint64_t reg(std::uint32_t value) {
    // 0x80100000 becomes 0xFFFFFFFF80100000, while 0x1000 stays as it is. Expected results use it
    // too, for values that must come back sign-extended.
    return sign_extend_32(value);
}

// What the recording cores were asked to do, in order, joined by "; ".
std::string& core_calls() {
    // The recording lambdas capture nothing, so this one static string is their shared state. It
    // outlives a test, hence the clearing in SetUp and before each table case.
    static std::string calls;
    return calls;
}

template <class... Args> void record(fmt::format_string<Args...> format, Args&&... args) {
    std::string& calls = core_calls();
    if (!calls.empty()) {
        calls += "; ";
    }
    calls += fmt::format(format, std::forward<Args>(args)...);
}

// Cores that record their arguments and answer with fixed values, chosen so that sign and
// zero extension of the results show.
ConsoleCores recording_cores() {
    ConsoleCores c;
    c.create_thread = [](std::uint8_t*, std::uint32_t thread, std::int32_t id, std::uint32_t entry, std::uint64_t arg,
                         std::uint64_t sp, std::int32_t priority) {
        record("create_thread({:08X}, {}, {:08X}, {:016X}, {:016X}, {})", thread, id, entry, arg, sp, priority);
    };
    c.start_thread = [](std::uint8_t*, std::uint32_t thread) { record("start_thread({:08X})", thread); };
    c.stop_thread = [](std::uint8_t*, std::uint32_t thread) { record("stop_thread({:08X})", thread); };
    c.destroy_thread = [](std::uint8_t*, std::uint32_t thread) { record("destroy_thread({:08X})", thread); };
    c.set_thread_priority = [](std::uint8_t*, std::uint32_t thread, std::int32_t priority) {
        record("set_thread_priority({:08X}, {})", thread, priority);
    };
    c.get_thread_priority = [](std::uint8_t*, std::uint32_t thread) {
        record("get_thread_priority({:08X})", thread);
        return std::int32_t{20};
    };
    c.get_thread_id = [](std::uint8_t*, std::uint32_t thread) {
        record("get_thread_id({:08X})", thread);
        // As a 32-bit result this must arrive in v0 as 0xFFFFFFFFFFFFFFFE; zero extension would
        // give 0x00000000FFFFFFFE and fail.
        return std::int32_t{-2};
    };
    c.create_mesg_queue = [](std::uint8_t*, std::uint32_t queue, std::uint32_t messages, std::int32_t count) {
        record("create_mesg_queue({:08X}, {:08X}, {})", queue, messages, count);
    };
    c.send_mesg = [](std::uint8_t*, std::uint32_t queue, std::uint32_t message, std::int32_t flags) {
        record("send_mesg({:08X}, {:08X}, {})", queue, message, flags);
        return std::int32_t{-1};
    };
    c.jam_mesg = [](std::uint8_t*, std::uint32_t queue, std::uint32_t message, std::int32_t flags) {
        record("jam_mesg({:08X}, {:08X}, {})", queue, message, flags);
        return std::int32_t{0};
    };
    c.recv_mesg = [](std::uint8_t*, std::uint32_t queue, std::uint32_t address, std::int32_t flags) {
        record("recv_mesg({:08X}, {:08X}, {})", queue, address, flags);
        return std::int32_t{-1};
    };
    c.set_event_mesg = [](std::uint32_t event, std::uint32_t queue, std::uint32_t message) {
        record("set_event_mesg({}, {:08X}, {:08X})", event, queue, message);
    };
    c.vi_set_event = [](std::uint32_t queue, std::uint32_t message, std::uint32_t count) {
        record("vi_set_event({:08X}, {:08X}, {})", queue, message, count);
    };
    c.vi_set_mode = [](std::uint8_t*, std::uint32_t mode) { record("vi_set_mode({:08X})", mode); };
    c.vi_swap_buffer = [](std::uint32_t framebuffer) { record("vi_swap_buffer({:08X})", framebuffer); };
    c.vi_black = [](bool on) { record("vi_black({})", on); };
    c.vi_repeat_line = [](bool on) { record("vi_repeat_line({})", on); };
    c.vi_set_special_features = [](std::uint32_t features) { record("vi_set_special_features({:X})", features); };
    c.vi_get_current_framebuffer = [] {
        record("vi_get_current_framebuffer()");
        return std::uint32_t{0x80200000};
    };
    c.vi_get_next_framebuffer = [] {
        record("vi_get_next_framebuffer()");
        return std::uint32_t{0x80300000};
    };
    c.virtual_to_physical = [](std::uint32_t address) {
        record("virtual_to_physical({:08X})", address);
        // Returned unchanged, so an address such as 0xA0001234 keeps bit 31 set and the case can
        // tell that v0 was zero-extended.
        return address;
    };
    c.wait_next_vi_tick = [] { record("wait_next_vi_tick()"); };
    c.get_count = [] {
        record("get_count()");
        return std::uint32_t{0x89ABCDEF};
    };
    c.set_count = [](std::uint32_t value) { record("set_count({:X})", value); };
    c.get_time = [] {
        record("get_time()");
        // High word 1, low word 0x80000000: v0 must become 1 and v1 0xFFFFFFFF80000000, so swapped
        // halves and a missing sign extension both show.
        return std::uint64_t{0x0000000180000000};
    };
    c.set_time = [](std::uint64_t time) { record("set_time({:016X})", time); };
    c.set_timer = [](std::uint8_t*, std::uint32_t timer, std::uint64_t countdown, std::uint64_t interval,
                     std::uint32_t queue, std::uint32_t message) {
        record("set_timer({:08X}, {:016X}, {:016X}, {:08X}, {:08X})", timer, countdown, interval, queue, message);
        return std::int32_t{0};
    };
    c.stop_timer = [](std::uint32_t timer) {
        record("stop_timer({:08X})", timer);
        return std::int32_t{0};
    };
    c.cont_init = [](std::uint8_t*, std::uint8_t& bit_pattern, std::uint32_t status) {
        record("cont_init({:08X})", status);
        // Bits 0 and 2. The core only fills the reference it is given; the test of osContInit
        // checks that the value ends up at the address in a1.
        bit_pattern = 0x05;
        return std::int32_t{0};
    };
    c.cont_get_query = [](std::uint8_t*, std::uint32_t status) { record("cont_get_query({:08X})", status); };
    c.cont_start_query = [](std::uint8_t*) {
        record("cont_start_query()");
        return std::int32_t{0};
    };
    c.cont_start_read_data = [](std::uint8_t*) {
        record("cont_start_read_data()");
        return std::int32_t{0};
    };
    // Only two fields are written here. The expected text of the osContGetReadData case, 8000 0
    // and 0000 8, therefore also requires the native to hand over a zeroed array, and relies on
    // kContNoResponse being 8.
    c.cont_get_read_data = [](OSContPad(&pads)[thalvix::kMaxControllers]) {
        record("cont_get_read_data()");
        pads[0].button = 0x8000;
        pads[1].errnum = thalvix::kContNoResponse;
    };
    c.store_cont_read_data = [](std::uint8_t*, std::uint32_t array, const OSContPad(&pads)[thalvix::kMaxControllers]) {
        record("store_cont_read_data({:08X}, {:04X} {}, {:04X} {})", array, pads[0].button, pads[0].errnum,
               pads[1].button, pads[1].errnum);
    };
    c.cont_set_ch = [](std::uint32_t count) {
        record("cont_set_ch({})", count);
        return std::int32_t{0};
    };
    c.motor_init = [](std::uint8_t*, std::uint32_t queue, std::uint32_t pfs, std::uint32_t channel) {
        record("motor_init({:08X}, {:08X}, {})", queue, pfs, channel);
        return std::int32_t{0};
    };
    c.motor_access = [](std::uint8_t*, std::uint32_t pfs, std::uint32_t on) {
        record("motor_access({:08X}, {})", pfs, on);
        return std::int32_t{0};
    };
    c.motor_start = [](std::uint8_t*, std::uint32_t pfs) {
        record("motor_start({:08X})", pfs);
        return std::int32_t{0};
    };
    c.motor_stop = [](std::uint8_t*, std::uint32_t pfs) {
        record("motor_stop({:08X})", pfs);
        return std::int32_t{0};
    };
    c.ai_set_frequency = [](std::uint32_t frequency) { record("ai_set_frequency({})", frequency); };
    c.ai_set_next_buffer = [](std::uint8_t*, std::uint32_t buffer, std::uint32_t length) {
        record("ai_set_next_buffer({:08X}, {})", buffer, length);
    };
    c.ai_get_length = [] {
        record("ai_get_length()");
        return std::uint32_t{0x80001000};
    };
    c.sp_task_start_go = [](std::uint8_t*, std::uint32_t task) { record("sp_task_start_go({:08X})", task); };
    return c;
}

// One call of a native: the registers and stack words the caller sets up, the v0 and v1 it
// then finds (nullopt: left as they were), and the core calls made.
struct NativeCase {
    const char* name; // the row of the replacement table, or a label for `direct`
    std::array<std::uint64_t, 4> a{};
    // The MIPS calling convention keeps the first 16 bytes of the frame for the four register
    // arguments, so the fifth argument is at sp+16.
    std::array<std::uint32_t, 4> stack{}; // sp+16, sp+20, sp+24, sp+28
    // An empty optional and 0 are different demands: {} means the register must keep its old
    // value, while 0 means the native must write zero into it.
    std::optional<std::uint64_t> r2{};
    std::optional<std::uint64_t> r3{};
    const char* calls = "";
    plixo_func* direct = nullptr; // natives of the family that no row binds
};

// Junk for the upper half of a register that carries a 32-bit argument. kGarbageHigh | kThread is
// 0xDEADBEEF80100000, and the core must still be given 80100000.
constexpr std::uint64_t kGarbageHigh = 0xDEADBEEF00000000ull;

// The columns are name, registers a0 to a3, stack words, expected v0, expected v1, core calls and
// direct native. 0xBAD marks a word the native must ignore, so it must not turn up in the text.
// osSetTimer shows how pairs are joined: a2 = 1 and a3 = 0xFFFFFFFF80000000 give
// 0x0000000180000000, which needs a3 cut to 32 bits first, and the stack words 2 and 3 give
// 0x0000000200000003. A name may have several cases: osViBlack has two, since 0x100 is nonzero but
// has a zero low byte.
const NativeCase kNativeCases[] = {
    // Nothing to do on the host: no core call, no register touched.
    {"__osDisableInt", {reg(1)}},
    {"__osRestoreInt", {reg(1)}},
    {"__osSpSetPc", {reg(0x04001000)}},
    {"osCreateViManager", {reg(254)}},
    {"osInitialize"},
    {"osInvalDCache", {reg(0x80200000), reg(0x1000)}},
    {"osInvalICache", {reg(0x80200000), reg(0x1000)}},
    {"osSetIntMask", {reg(0x3FFF01)}},
    {"osSpTaskLoad", {reg(kTask)}},
    {"osSpTaskYield"},
    {"osViSetXScale"},
    {"osViSetYScale"},
    {"osWritebackDCache", {reg(0x80200000), reg(0x1000)}},
    {"osWritebackDCacheAll"},
    {"osUnmapTLBAll"},
    {"__osSetFpcCsr", {reg(0x01000800)}, {}, 0},
    {"osAiGetStatus", {}, {}, 0},
    {"osSpTaskYielded", {reg(kTask)}, {}, 0},
    {"__osContRamRead", {reg(kQueue), reg(0), reg(3)}, {}, 1},
    {"__osContRamWrite", {reg(kQueue), reg(0), reg(3)}, {}, 1},
    {"__osPfsGetStatus", {reg(kQueue), reg(0)}, {}, 1},
    {"func_80048F38", {}, {}, 1},
    {"func_80049224", {}, {}, 1},
    {"func_80049388", {}, {}, 1},
    {"func_80049554", {}, {}, 1},
    {"func_8004960C", {}, {}, 1},
    {"func_80049950", {}, {}, 1},

    // Console threads. The new thread's argument and stack pointer are sign-extended like
    // the registers they become.
    {"osCreateThread",
     {reg(kThread), reg(7), reg(0x80020000), reg(0x80123456)},
     {0x80400000, 10, 0xBAD, 0xBAD},
     {},
     {},
     "create_thread(80100000, 7, 80020000, FFFFFFFF80123456, FFFFFFFF80400000, 10)"},
    {"osCreateThread",
     {kGarbageHigh | kThread, reg(0xFFFFFFFF), reg(0x80020000), 5},
     {0x80400000, 0xFFFFFFFF},
     {},
     {},
     "create_thread(80100000, -1, 80020000, 0000000000000005, FFFFFFFF80400000, -1)"},
    {"osStartThread", {reg(kThread)}, {}, {}, {}, "start_thread(80100000)"},
    {"func_80031C4C", {reg(kThread)}, {}, {}, {}, "start_thread(80100000)"},
    {"osStopThread", {0}, {}, {}, {}, "stop_thread(00000000)"},
    {"osDestroyThread", {reg(kThread)}, {}, {}, {}, "destroy_thread(80100000)"},
    {"osSetThreadPri", {reg(kThread), kGarbageHigh | 127}, {}, {}, {}, "set_thread_priority(80100000, 127)"},
    {"osGetThreadPri", {reg(kThread)}, {}, 20, {}, "get_thread_priority(80100000)"},
    {"osGetThreadId", {0}, {}, reg(0xFFFFFFFE), {}, "get_thread_id(00000000)"},

    // Message queues and events: -1 from a full queue reaches v0 sign-extended.
    {"osCreateMesgQueue", {reg(kQueue), reg(kRing), 8}, {}, {}, {}, "create_mesg_queue(80100100, 80100200, 8)"},
    {"osSendMesg", {reg(kQueue), reg(0x12345678), 0}, {}, reg(0xFFFFFFFF), {}, "send_mesg(80100100, 12345678, 0)"},
    {"osJamMesg", {reg(kQueue), reg(0x87654321), 1}, {}, 0, {}, "jam_mesg(80100100, 87654321, 1)"},
    {"osRecvMesg", {reg(kQueue), reg(kRing + 0x40), 0}, {}, reg(0xFFFFFFFF), {}, "recv_mesg(80100100, 80100240, 0)"},
    {"osSetEventMesg", {4, reg(kQueue), 0x55}, {}, {}, {}, "set_event_mesg(4, 80100100, 00000055)"},

    // The video interface. osViBlack looks at the low byte only.
    {"osViSetEvent", {reg(kQueue), 0x66, 2}, {}, {}, {}, "vi_set_event(80100100, 00000066, 2)"},
    {"osViSetMode", {reg(kViMode)}, {}, {}, {}, "vi_set_mode(80100300)"},
    {"osViSwapBuffer", {reg(0x80200000)}, {}, {}, {}, "vi_swap_buffer(80200000)"},
    {"osViBlack", {1}, {}, {}, {}, "vi_black(true)"},
    {"osViBlack", {0x100}, {}, {}, {}, "vi_black(false)"},
    {"osViSetSpecialFeatures", {0x42}, {}, {}, {}, "vi_set_special_features(42)"},
    {"osViGetCurrentFramebuffer", {}, {}, reg(0x80200000), {}, "vi_get_current_framebuffer()"},
    {"osViGetNextFramebuffer", {}, {}, reg(0x80300000), {}, "vi_get_next_framebuffer()"},

    // Count and time: the count is unsigned, the two halves of the time are sign-extended.
    {"osGetCount", {}, {}, 0x89ABCDEFull, {}, "get_count()"},
    {"osGetTime", {}, {}, 1, reg(0x80000000), "get_time()"},
    // The countdown in a2:a3 (a1 only pads), the interval, queue and message on the stack.
    {"osSetTimer",
     {reg(kTimer), 0xBAD, 1, reg(0x80000000)},
     {0x00000002, 0x00000003, kQueue, 0x77},
     0,
     {},
     "set_timer(80100400, 0000000180000000, 0000000200000003, 80100100, 00000077)"},

    // Controllers: only records that answered reach the game's array.
    {"osContInit", {reg(kQueue), reg(kBitPattern), reg(kStatus)}, {}, 0, {}, "cont_init(80100500)"},
    {"osContStartQuery", {reg(kQueue)}, {}, 0, {}, "cont_start_query()"},
    {"osContStartReadData", {reg(kQueue)}, {}, 0, {}, "cont_start_read_data()"},
    {"osContGetQuery", {reg(kStatus)}, {}, {}, {}, "cont_get_query(80100500)"},
    {"osContGetReadData",
     {reg(kPads)},
     {},
     {},
     {},
     "cont_get_read_data(); store_cont_read_data(80100600, 8000 0, 0000 8)"},
    {"osMotorInit", {reg(kQueue), reg(kPfs), 2}, {}, 0, {}, "motor_init(80100100, 80100700, 2)"},
    {"__osMotorAccess", {reg(kPfs), 1}, {}, 0, {}, "motor_access(80100700, 1)"},

    // The audio interface: the rate and the queued length come back zero-extended.
    {"osAiSetFrequency", {32000}, {}, 32000, {}, "ai_set_frequency(32000)"},
    {"osAiSetFrequency", {reg(0x80000000)}, {}, 0x80000000ull, {}, "ai_set_frequency(2147483648)"},
    {"osAiSetNextBuffer", {reg(kAudioBuffer), 0x1000}, {}, 0, {}, "ai_set_next_buffer(80100800, 4096)"},
    {"osAiGetLength", {}, {}, 0x80001000ull, {}, "ai_get_length()"},
    {"osSpTaskStartGo", {reg(kTask)}, {}, {}, {}, "sp_task_start_go(80100900)"},

    // Natives of the family that this game's table does not bind.
    {"osSetCount", {5}, {}, {}, {}, "set_count(5)", osSetCount_plixo},
    {"osSetTime", {1, reg(0x80000000)}, {}, {}, {}, "set_time(0000000180000000)", osSetTime_plixo},
    {"osStopTimer", {reg(kTimer)}, {}, 0, {}, "stop_timer(80100400)", osStopTimer_plixo},
    {"osVirtualToPhysical",
     {reg(0xA0001234)},
     {},
     0xA0001234ull,
     {},
     "virtual_to_physical(A0001234)",
     osVirtualToPhysical_plixo},
    {"osContSetCh", {2}, {}, 0, {}, "cont_set_ch(2)", osContSetCh_plixo},
    {"osMotorStart", {reg(kPfs)}, {}, 0, {}, "motor_start(80100700)", osMotorStart_plixo},
    {"osMotorStop", {reg(kPfs)}, {}, 0, {}, "motor_stop(80100700)", osMotorStop_plixo},
    {"osViRepeatLine", {0x101}, {}, {}, {}, "vi_repeat_line(true)", osViRepeatLine_plixo},
};

plixo_func* table_native(std::string_view name) {
    for (const NativeFunctionRow& row : native_function_table) {
        if (row.name == name) {
            return row.func;
        }
    }
    return nullptr;
}

class NativesTest : public testing::Test {
protected:
    void SetUp() override {
        reservation_ = platform::RdramReservation::create();
        ASSERT_TRUE(reservation_.valid());
        rdram_ = reservation_.rdram();
        set_console_cores(recording_cores());
        core_calls().clear();
    }

    // The default ConsoleCores replaces the recording ones, which would otherwise stay installed
    // for tests that run later in the process.
    void TearDown() override { set_console_cores(ConsoleCores{}); }

    // A context in which every register holds a distinct value, so that a native that
    // writes a register it should not shows.
    static plixo_context patterned_context() {
        plixo_context ctx;
        plixo_context_init(&ctx);
        // Register 0 is hard-wired to zero on MIPS, so the loop starts at 1. Register 4, for one,
        // gets 0x5A5A000000000400; the nonzero upper half exposes a native that writes only the
        // low 32 bits of a result.
        for (unsigned n = 1; n < 32; n++) {
            gpr_ref(ctx, n) = 0x5A5A000000000000ull | (std::uint64_t{n} << 8);
        }
        for (unsigned n = 0; n < 32; n++) {
            fpr_ref(ctx, n).u64 = 0x3FF0000000000000ull | n;
        }
        // f12 is the register of the first floating-point argument, so osViSetXScale and
        // osViSetYScale are called with 1.5.
        ctx.f12.fl = 1.5f;
        return ctx;
    }

    platform::RdramReservation reservation_;
    std::uint8_t* rdram_ = nullptr;
};

// One pass of the loop is one call: build a context, load the case's arguments, copy it, put the
// expected v0 and v1 into the copy, call the native and compare. Anything the case does not list
// must come back unchanged, argument registers and sp included.
TEST_F(NativesTest, DecodeArgumentsCallTheCoreAndWidenResults) {
    for (const NativeCase& c : kNativeCases) {
        SCOPED_TRACE(fmt::format("{} a0={:X}", c.name, c.a[0]));
        plixo_func* const native = c.direct != nullptr ? c.direct : table_native(c.name);
        ASSERT_NE(native, nullptr) << "no row";

        plixo_context ctx = patterned_context();
        for (unsigned i = 0; i < 4; i++) {
            // Registers 4 to 7 are a0 to a3. An argument the case leaves out is passed as zero,
            // not as the pattern.
            gpr_ref(ctx, 4 + i) = c.a[i];
        }
        ctx.r29 = reg(kStackPointer);
        for (unsigned i = 0; i < 4; i++) {
            // Written in each pass, zeros included, because guest memory is shared by the whole
            // loop and would keep the words of the case before. The addresses run from 0x803FF010
            // to 0x803FF01C.
            mem_u32(rdram_, kStackPointer + 16 + 4 * i) = c.stack[i];
        }
        // Copied after the arguments and sp are in place and before the call, so those count as
        // state the native must leave alone.
        plixo_context expected = ctx;
        if (c.r2) {
            expected.r2 = *c.r2;
        }
        if (c.r3) {
            expected.r3 = *c.r3;
        }
        core_calls().clear();

        native(rdram_, &ctx);

        EXPECT_EQ(core_calls(), c.calls);
        for (unsigned n = 0; n < 32; n++) {
            EXPECT_EQ(gpr_ref(ctx, n), gpr_ref(expected, n)) << "r" << n;
        }
        // Covers the whole context, integer registers included, so after a mismatch in the loop
        // this fails as well, and its text applies only when the loop passed.
        EXPECT_EQ(std::memcmp(&ctx, &expected, sizeof ctx), 0) << "floating-point or status state changed";
    }
}

// A new row in the table fails here until it gets a case above or its name joins the set of those
// tested elsewhere.
TEST_F(NativesTest, EveryRowIsCoveredHereOrByItsOwnSuite) {
    // PI and EEPROM natives have their own suites, the TLB natives live in the game glue.
    const std::set<std::string_view> elsewhere{"osCartRomInit",     "osCreatePiManager",     "osEPiStartDma",
                                               "osEPiRawStartDma",  "osEepromProbe",         "osEepromWrite",
                                               "osEepromLongWrite", "osEepromRead",          "osEepromLongRead",
                                               "osMapTLB",          "qx_osVirtualToPhysical"};
    std::set<std::string_view> covered;
    for (const NativeCase& c : kNativeCases) {
        // A direct case is not tied to a row, so its label must not count as covering one.
        if (c.direct == nullptr) {
            covered.insert(c.name);
        }
    }
    for (const NativeFunctionRow& row : native_function_table) {
        EXPECT_TRUE(covered.contains(row.name) || elsewhere.contains(row.name)) << row.name;
    }
}

// Runs on the recording core, which answers 0x05. Both bytes start as 0xEE so that a missing store
// and a store wider than one byte can be told from the right one.
TEST_F(NativesTest, ContInitStoresThePresentControllersAtA1) {
    mem_u8(rdram_, kBitPattern) = 0xEE;
    mem_u8(rdram_, kBitPattern - 1) = 0xEE;
    plixo_context ctx = patterned_context();
    ctx.r4 = reg(kQueue);
    ctx.r5 = reg(kBitPattern);
    ctx.r6 = reg(kStatus);
    osContInit_plixo(rdram_, &ctx);
    EXPECT_EQ(mem_u8(rdram_, kBitPattern), 0x05);
    EXPECT_EQ(mem_u8(rdram_, kBitPattern - 1), 0xEE) << "one byte only";
}

// The same natives on the real console services, where that needs no service thread.
class NativesOnConsoleServices : public NativesTest {
protected:
    // A clock that stands still, so that the count and the time read back exactly.
    class StoppedClock final : public thalvix::HostClock {
    public:
        // Fixed at 50 seconds past the time base, so a read by the native and a later one by the
        // test agree exactly.
        thalvix::SteadyTime now() override { return thalvix::time_base() + std::chrono::seconds(50); }
        void sleep_for(std::chrono::nanoseconds) override {}
    };

    // The base fixture has to go first: it reserves the memory and installs the recording cores,
    // which the default ConsoleCores then replaces. In the other order the tests would run on the
    // recording cores.
    void SetUp() override {
        NativesTest::SetUp();
        set_console_cores(ConsoleCores{});
        thalvix::set_host_clock(&clock_);
        plixo_context_init(&ctx_);
        ctx_.r29 = reg(kStackPointer);
    }

    void TearDown() override {
        // The scheduler was given the address of a member of this fixture, so the clock must be
        // detached before the object goes away.
        thalvix::set_host_clock(nullptr);
        NativesTest::TearDown();
    }

    StoppedClock clock_;
    plixo_context ctx_{};
};

TEST_F(NativesOnConsoleServices, TimeSplitsIntoSignExtendedHalves) {
    // The clock does not move, so the time set here is the time the next call reads: high word 1,
    // low word 0x80000000.
    thalvix::set_time(0x0000000180000000ull);
    osGetTime_plixo(rdram_, &ctx_);
    EXPECT_EQ(ctx_.r2, 1u);
    EXPECT_EQ(ctx_.r3, 0xFFFFFFFF80000000ull);

    // 50 s of count ticks pass 2^31: v0 stays zero-extended.
    osGetCount_plixo(rdram_, &ctx_);
    // The check that follows needs kCountTicksPerMs to be at least 42950, since 2^31 / 50000 is
    // about 42949.7. It makes sure that bit 31 is set, without which zero and sign extension would
    // look the same.
    EXPECT_EQ(ctx_.r2, thalvix::kCountTicksPerMs * 50000);
    EXPECT_GT(ctx_.r2, 0x80000000u);
}

TEST_F(NativesOnConsoleServices, SetTimerArmsTheTimerFromRegistersAndStack) {
    ctx_.r4 = reg(kTimer);
    // a2:a3 is the countdown, 1000 ticks, and the stack words at sp+16 and sp+20 are the interval,
    // 46875. a1 is only padding before the 64-bit pair, so it is not set.
    ctx_.r6 = 0;
    ctx_.r7 = 1000;
    mem_u32(rdram_, kStackPointer + 16) = 0;
    mem_u32(rdram_, kStackPointer + 20) = 46875;
    mem_u32(rdram_, kStackPointer + 24) = kQueue;
    mem_u32(rdram_, kStackPointer + 28) = 0x77;
    // Preset to something other than the success code, so the 0 checked below must come from the
    // native.
    ctx_.r2 = 0xBAD;
    osSetTimer_plixo(rdram_, &ctx_);

    const OSTimer& timer = thalvix::guest_struct<OSTimer>(rdram_, kTimer);
    EXPECT_EQ(ctx_.r2, 0u);
    EXPECT_EQ(timer.interval, 46875u);
    // The timer holds the absolute count at which it is due, not the countdown. The sum is exact
    // only because the clock stands still.
    EXPECT_EQ(timer.value, thalvix::count_now() + 1000);
    EXPECT_EQ(timer.mq, kQueue);
    EXPECT_EQ(timer.msg, 0x77u);
}

TEST_F(NativesOnConsoleServices, QueueResultsReachV0) {
    // mark_game_thread concerns the calling thread, so the queue calls run on a thread of their
    // own and the test's thread stays unmarked. It is joined at once because the lambda works on
    // the fixture by reference.
    std::thread([&] {
        thalvix::mark_game_thread();
        ctx_.r4 = reg(kQueue);
        ctx_.r5 = reg(kRing);
        // Room for one message: the send fills the queue, the jam finds it full, the first receive
        // empties it and the second finds nothing. r4 keeps the queue for all of these calls, as
        // the natives leave argument registers alone.
        ctx_.r6 = 1;
        osCreateMesgQueue_plixo(rdram_, &ctx_);

        ctx_.r5 = 0x1234;
        // r6 was the queue size and becomes the flag for the four calls that follow; without
        // blocking, the full and the empty queue answer -1 instead of suspending the thread.
        ctx_.r6 = thalvix::kMesgNoBlock;
        osSendMesg_plixo(rdram_, &ctx_);
        EXPECT_EQ(ctx_.r2, 0u);
        osJamMesg_plixo(rdram_, &ctx_);
        EXPECT_EQ(ctx_.r2, reg(0xFFFFFFFF)) << "full";

        // Past the one-word ring, so the message found there was copied by the receive and not
        // left by the send.
        ctx_.r5 = reg(kRing + 0x40);
        osRecvMesg_plixo(rdram_, &ctx_);
        EXPECT_EQ(ctx_.r2, 0u);
        EXPECT_EQ(mem_u32(rdram_, kRing + 0x40), 0x1234u);
        osRecvMesg_plixo(rdram_, &ctx_);
        EXPECT_EQ(ctx_.r2, reg(0xFFFFFFFF)) << "empty";
    }).join();
}

TEST_F(NativesOnConsoleServices, RegistrationsAndRates) {
    ctx_.r4 = thalvix::kEventSp;
    ctx_.r5 = reg(kQueue);
    ctx_.r6 = 0x55;
    osSetEventMesg_plixo(rdram_, &ctx_);
    EXPECT_EQ(thalvix::event_target(thalvix::kEventSp).queue, kQueue);
    EXPECT_EQ(thalvix::event_target(thalvix::kEventSp).message, 0x55u);

    ctx_.r4 = 32000;
    osAiSetFrequency_plixo(rdram_, &ctx_);
    EXPECT_EQ(ctx_.r2, 32000u);
    EXPECT_EQ(thalvix::ai_frequency(), 32000u);

    ctx_.r4 = reg(0x80200000);
    // The swapped buffer must be reported as the next one straight away, with no video service
    // thread started here, and sign-extended as an address.
    osViSwapBuffer_plixo(rdram_, &ctx_);
    osViGetNextFramebuffer_plixo(rdram_, &ctx_);
    EXPECT_EQ(ctx_.r2, reg(0x80200000));
}

} // namespace
} // namespace plixo
