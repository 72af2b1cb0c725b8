/*
 * Adapts guest calls of N64 operating system functions to the host's console cores. An adapter
 * reads its arguments from the guest registers and, past the fourth, from the guest stack, passes
 * them to console_cores(), and writes the result back into the context. Nothing is kept here
 * between calls; the lasting state sits behind the cores and in guest memory. Guest pointers
 * travel as 32-bit addresses, not as host pointers. Several adapters answer a constant 0 whatever
 * the core did, and those without a result leave the context as it was.
 */
#include "plixo/natives.h"

#include "plixo/console_cores.h"
#include "plixo/native_args.h"
#include "plixo/rdram.h"
#include "thalvix/controllers.h"
#include "thalvix/ultra_types.h"

namespace plixo {
namespace {

// Register positions for native_arg. A 64-bit argument is named by the first register of its pair,
// so kA2 stands for a2:a3 in osSetTimer_plixo.
constexpr unsigned kA0 = 0, kA1 = 1, kA2 = 2, kA3 = 3;

// Stack offsets of arguments 5 to 8.
constexpr std::uint32_t kArg5 = 16, kArg6 = 20, kArg7 = 24, kArg8 = 28;

// Reads the argument's 32 bits as a signed number, for ids, priorities, counts and flags:
// 0xFFFFFFFF comes out as -1, not as 4294967295.
std::int32_t signed_arg(const plixo_context* ctx, unsigned index) {
    return static_cast<std::int32_t>(native_arg(ctx, index));
}

} // namespace

// Leaves v0 as it was, so a caller that looked at the result would see an old value. Functions
// whose result the guest does read need one of the two constant answers below.
void no_effect(std::uint8_t* /*rdram*/, plixo_context* /*ctx*/) {}

void return_zero_in_v0(std::uint8_t* /*rdram*/, plixo_context* ctx) {
    set_native_result(ctx, 0);
}

void return_one_in_v0(std::uint8_t* /*rdram*/, plixo_context* ctx) {
    set_native_result(ctx, 1);
}

// The stack pointer is argument 5 at offset 16 and the priority argument 6 at offset 20. The o32
// convention reserves the first 16 bytes for the four register arguments, so stack arguments start
// after them.
void osCreateThread_plixo(std::uint8_t* rdram, plixo_context* ctx) {
    // The argument and stack pointer become the new thread's a0 and sp, which hold 32-bit
    // values sign-extended like every guest register.
    console_cores().create_thread(rdram, native_arg(ctx, kA0), signed_arg(ctx, kA1), native_arg(ctx, kA2),
                                  sign_extend_32(native_arg(ctx, kA3)),
                                  sign_extend_32(native_stack_arg(rdram, ctx, kArg5)),
                                  static_cast<std::int32_t>(native_stack_arg(rdram, ctx, kArg6)));
}

void osStartThread_plixo(std::uint8_t* rdram, plixo_context* ctx) {
    console_cores().start_thread(rdram, native_arg(ctx, kA0));
}

// In libultra a thread address of 0 names the running thread. It is passed on unchanged, here and
// in the destroy, priority and id adapters, so that meaning is left to the core.
void osStopThread_plixo(std::uint8_t* rdram, plixo_context* ctx) {
    console_cores().stop_thread(rdram, native_arg(ctx, kA0));
}

void osDestroyThread_plixo(std::uint8_t* rdram, plixo_context* ctx) {
    console_cores().destroy_thread(rdram, native_arg(ctx, kA0));
}

void osSetThreadPri_plixo(std::uint8_t* rdram, plixo_context* ctx) {
    console_cores().set_thread_priority(rdram, native_arg(ctx, kA0), signed_arg(ctx, kA1));
}

void osGetThreadPri_plixo(std::uint8_t* rdram, plixo_context* ctx) {
    set_native_result(ctx, console_cores().get_thread_priority(rdram, native_arg(ctx, kA0)));
}

void osGetThreadId_plixo(std::uint8_t* rdram, plixo_context* ctx) {
    set_native_result(ctx, console_cores().get_thread_id(rdram, native_arg(ctx, kA0)));
}

// The message buffer belongs to the guest: only its address in a1 and its capacity in a2 are
// passed on.
void osCreateMesgQueue_plixo(std::uint8_t* rdram, plixo_context* ctx) {
    console_cores().create_mesg_queue(rdram, native_arg(ctx, kA0), native_arg(ctx, kA1), signed_arg(ctx, kA2));
}

// a1 is the message itself and a2 the blocking flag. v0 is written after the core returns, so a
// send that has to wait sets its result only once the wait is over.
void osSendMesg_plixo(std::uint8_t* rdram, plixo_context* ctx) {
    set_native_result(
        ctx, console_cores().send_mesg(rdram, native_arg(ctx, kA0), native_arg(ctx, kA1), signed_arg(ctx, kA2)));
}

void osJamMesg_plixo(std::uint8_t* rdram, plixo_context* ctx) {
    set_native_result(
        ctx, console_cores().jam_mesg(rdram, native_arg(ctx, kA0), native_arg(ctx, kA1), signed_arg(ctx, kA2)));
}

// Here a1 is the guest address that receives the message, not the message as in osSendMesg_plixo.
void osRecvMesg_plixo(std::uint8_t* rdram, plixo_context* ctx) {
    set_native_result(
        ctx, console_cores().recv_mesg(rdram, native_arg(ctx, kA0), native_arg(ctx, kA1), signed_arg(ctx, kA2)));
}

void osSetEventMesg_plixo(std::uint8_t* /*rdram*/, plixo_context* ctx) {
    console_cores().set_event_mesg(native_arg(ctx, kA0), native_arg(ctx, kA1), native_arg(ctx, kA2));
}

void osViSetEvent_plixo(std::uint8_t* /*rdram*/, plixo_context* ctx) {
    console_cores().vi_set_event(native_arg(ctx, kA0), native_arg(ctx, kA1), native_arg(ctx, kA2));
}

void osViSetMode_plixo(std::uint8_t* rdram, plixo_context* ctx) {
    console_cores().vi_set_mode(rdram, native_arg(ctx, kA0));
}

void osViSwapBuffer_plixo(std::uint8_t* /*rdram*/, plixo_context* ctx) {
    console_cores().vi_swap_buffer(native_arg(ctx, kA0));
}

void osViBlack_plixo(std::uint8_t* /*rdram*/, plixo_context* ctx) {
    // The console's flag is a u8: only the low byte of the register counts.
    console_cores().vi_black((native_arg(ctx, kA0) & 0xFFu) != 0);
}

void osViSetSpecialFeatures_plixo(std::uint8_t* /*rdram*/, plixo_context* ctx) {
    console_cores().vi_set_special_features(native_arg(ctx, kA0));
}

// The cast to signed gives the address the form a guest register holds: 0x80200000 is a negative
// 32-bit value and has to be sign-extended.
void osViGetCurrentFramebuffer_plixo(std::uint8_t* /*rdram*/, plixo_context* ctx) {
    set_native_result(ctx, static_cast<std::int32_t>(console_cores().vi_get_current_framebuffer()));
}

void osViGetNextFramebuffer_plixo(std::uint8_t* /*rdram*/, plixo_context* ctx) {
    set_native_result(ctx, static_cast<std::int32_t>(console_cores().vi_get_next_framebuffer()));
}

void osGetCount_plixo(std::uint8_t* /*rdram*/, plixo_context* ctx) {
    set_native_result_unsigned(ctx, console_cores().get_count());
}

// o32 returns a 64-bit value in the pair v0:v1, so a 32-bit setter would lose half of the time.
void osGetTime_plixo(std::uint8_t* /*rdram*/, plixo_context* ctx) {
    set_native_result_u64(ctx, console_cores().get_time());
}

// The interval is a 64-bit stack argument filling offsets 16 to 23. That is why kArg6 is not read
// on its own and the last two arguments follow at 24 and 28.
void osSetTimer_plixo(std::uint8_t* rdram, plixo_context* ctx) {
    // a1 is the padding that puts the 64-bit countdown into the even/odd pair a2:a3.
    console_cores().set_timer(rdram, native_arg(ctx, kA0), native_arg_u64(ctx, kA2),
                              native_stack_arg_u64(rdram, ctx, kArg5), native_stack_arg(rdram, ctx, kArg7),
                              native_stack_arg(rdram, ctx, kArg8));
    set_native_result(ctx, 0);
}

void osContInit_plixo(std::uint8_t* rdram, plixo_context* ctx) {
    // The core fills a host byte first, and it is then stored at the guest address in a1. Starting
    // from 0 means that no controller is reported unless the core sets its bit.
    std::uint8_t bit_pattern = 0;
    console_cores().cont_init(rdram, bit_pattern, native_arg(ctx, kA2));
    mem_u8(rdram, native_arg(ctx, kA1)) = bit_pattern;
    set_native_result(ctx, 0);
}

// The queue address the guest passes in a0 is not read; the context serves only for the result.
void osContStartQuery_plixo(std::uint8_t* rdram, plixo_context* ctx) {
    console_cores().cont_start_query(rdram);
    set_native_result(ctx, 0);
}

void osContStartReadData_plixo(std::uint8_t* rdram, plixo_context* ctx) {
    console_cores().cont_start_read_data(rdram);
    set_native_result(ctx, 0);
}

void osContGetQuery_plixo(std::uint8_t* rdram, plixo_context* ctx) {
    console_cores().cont_get_query(rdram, native_arg(ctx, kA0));
}

void osContGetReadData_plixo(std::uint8_t* rdram, plixo_context* ctx) {
    // The pads are collected in a zeroed host array and then written to guest memory in a second
    // step, so an entry the core leaves alone reaches the guest as zeros.
    OSContPad pads[thalvix::kMaxControllers]{};
    console_cores().cont_get_read_data(pads);
    console_cores().store_cont_read_data(rdram, native_arg(ctx, kA0), pads);
}

void osMotorInit_plixo(std::uint8_t* rdram, plixo_context* ctx) {
    console_cores().motor_init(rdram, native_arg(ctx, kA0), native_arg(ctx, kA1), native_arg(ctx, kA2));
    set_native_result(ctx, 0);
}

void osMotorAccess_plixo(std::uint8_t* rdram, plixo_context* ctx) {
    console_cores().motor_access(rdram, native_arg(ctx, kA0), native_arg(ctx, kA1));
    set_native_result(ctx, 0);
}

void osAiSetFrequency_plixo(std::uint8_t* /*rdram*/, plixo_context* ctx) {
    // The guest gets back the frequency it asked for, not a rate reported by the core.
    const std::uint32_t frequency = native_arg(ctx, kA0);
    console_cores().ai_set_frequency(frequency);
    set_native_result_unsigned(ctx, frequency);
}

void osAiSetNextBuffer_plixo(std::uint8_t* rdram, plixo_context* ctx) {
    console_cores().ai_set_next_buffer(rdram, native_arg(ctx, kA0), native_arg(ctx, kA1));
    set_native_result(ctx, 0);
}

void osAiGetLength_plixo(std::uint8_t* /*rdram*/, plixo_context* ctx) {
    set_native_result_unsigned(ctx, console_cores().ai_get_length());
}

void osSpTaskStartGo_plixo(std::uint8_t* rdram, plixo_context* ctx) {
    console_cores().sp_task_start_go(rdram, native_arg(ctx, kA0));
}

void osSetCount_plixo(std::uint8_t* /*rdram*/, plixo_context* ctx) {
    console_cores().set_count(native_arg(ctx, kA0));
}

// The 64-bit time takes the pair a0:a1. It is the first argument, so no register is skipped for
// alignment as in osSetTimer_plixo.
void osSetTime_plixo(std::uint8_t* /*rdram*/, plixo_context* ctx) {
    console_cores().set_time(native_arg_u64(ctx, kA0));
}

void osStopTimer_plixo(std::uint8_t* /*rdram*/, plixo_context* ctx) {
    console_cores().stop_timer(native_arg(ctx, kA0));
    set_native_result(ctx, 0);
}

void osVirtualToPhysical_plixo(std::uint8_t* /*rdram*/, plixo_context* ctx) {
    set_native_result_unsigned(ctx, console_cores().virtual_to_physical(native_arg(ctx, kA0)));
}

void osContSetCh_plixo(std::uint8_t* /*rdram*/, plixo_context* ctx) {
    console_cores().cont_set_ch(native_arg(ctx, kA0));
    set_native_result(ctx, 0);
}

void osMotorStart_plixo(std::uint8_t* rdram, plixo_context* ctx) {
    console_cores().motor_start(rdram, native_arg(ctx, kA0));
    set_native_result(ctx, 0);
}

void osMotorStop_plixo(std::uint8_t* rdram, plixo_context* ctx) {
    console_cores().motor_stop(rdram, native_arg(ctx, kA0));
    set_native_result(ctx, 0);
}

// The flag is a u8 as in osViBlack_plixo: 0x100 in the register means off and 0x101 means on.
void osViRepeatLine_plixo(std::uint8_t* /*rdram*/, plixo_context* ctx) {
    console_cores().vi_repeat_line((native_arg(ctx, kA0) & 0xFFu) != 0);
}

} // namespace plixo
