#pragma once

// Native replacements of the console library's thread, message, VI, timer, controller,
// audio and signal-processor calls. The game's own copies of these talk to hardware
// registers and interrupts; these take their arguments from the guest registers and stack
// (plixo/native_args.h) and hand the work to the console OS services (plixo/console_cores.h).
// Results are sign-extended into v0 unless noted; calls whose console counterpart returns
// nothing leave v0 untouched.
//
// The PI natives are in plixo/pi.h, the EEPROM natives in plixo/eep.h; the replacement
// table that binds all of them by name is plixo/native_table.h.

#include <cstdint>

#include "plixo/plixo_context.h"

namespace plixo {

// Calls whose hardware work has no host counterpart (cache maintenance, interrupt masks,
// the VI manager, loading or yielding RSP tasks, the FPU control word, VI scaling, which the
// renderer does for the whole frame): nothing happens, v0 included.
void no_effect(std::uint8_t* rdram, plixo_context* ctx);
// As no_effect, with v0 = 0 (status "idle", "not yielded").
void return_zero_in_v0(std::uint8_t* rdram, plixo_context* ctx);
// v0 = 1 and nothing else: the game's controller-pak routines, whose error 1 tells the game
// that no pak is inserted.
void return_one_in_v0(std::uint8_t* rdram, plixo_context* ctx);

// Console threads: a0 the OSThread (0 for the caller where the console allows it).
// osCreateThread: a1 id, a2 entry, a3 argument, sp+16 stack pointer, sp+20 priority.
void osCreateThread_plixo(std::uint8_t* rdram, plixo_context* ctx);
void osStartThread_plixo(std::uint8_t* rdram, plixo_context* ctx);
// 0 or the caller stops the caller until another thread starts it; any other thread is
// left as it is.
void osStopThread_plixo(std::uint8_t* rdram, plixo_context* ctx);
void osDestroyThread_plixo(std::uint8_t* rdram, plixo_context* ctx);
// a1 the priority.
void osSetThreadPri_plixo(std::uint8_t* rdram, plixo_context* ctx);
void osGetThreadPri_plixo(std::uint8_t* rdram, plixo_context* ctx);
void osGetThreadId_plixo(std::uint8_t* rdram, plixo_context* ctx);

// Message queues: a0 the OSMesgQueue. osCreateMesgQueue: a1 the message ring, a2 its
// length. Send and jam: a1 the message, a2 the flags. Receive: a1 where the message goes
// (0 drops it), a2 the flags. v0 0, or -1 when a non-blocking call found the queue full
// (send) or empty (receive).
void osCreateMesgQueue_plixo(std::uint8_t* rdram, plixo_context* ctx);
void osSendMesg_plixo(std::uint8_t* rdram, plixo_context* ctx);
void osJamMesg_plixo(std::uint8_t* rdram, plixo_context* ctx);
void osRecvMesg_plixo(std::uint8_t* rdram, plixo_context* ctx);
// a0 the event number, a1 the queue, a2 the message.
void osSetEventMesg_plixo(std::uint8_t* rdram, plixo_context* ctx);

// The video interface. osViSetEvent: a0 queue, a1 message, a2 retrace count. osViSetMode:
// a0 the OSViMode. osViSwapBuffer: a0 the framebuffer. osViBlack: the low byte of a0.
// osViSetSpecialFeatures: a0 the feature bits. The framebuffer queries return in v0.
void osViSetEvent_plixo(std::uint8_t* rdram, plixo_context* ctx);
void osViSetMode_plixo(std::uint8_t* rdram, plixo_context* ctx);
void osViSwapBuffer_plixo(std::uint8_t* rdram, plixo_context* ctx);
void osViBlack_plixo(std::uint8_t* rdram, plixo_context* ctx);
void osViSetSpecialFeatures_plixo(std::uint8_t* rdram, plixo_context* ctx);
void osViGetCurrentFramebuffer_plixo(std::uint8_t* rdram, plixo_context* ctx);
void osViGetNextFramebuffer_plixo(std::uint8_t* rdram, plixo_context* ctx);

// The count register: v0 zero-extended.
void osGetCount_plixo(std::uint8_t* rdram, plixo_context* ctx);
// The 64-bit time: high word in v0, low word in v1.
void osGetTime_plixo(std::uint8_t* rdram, plixo_context* ctx);
// a0 the OSTimer, a2:a3 the countdown, sp+16:sp+20 the interval, sp+24 the queue, sp+28 the
// message. v0 0.
void osSetTimer_plixo(std::uint8_t* rdram, plixo_context* ctx);

// Controllers. osContInit: a0 the SI queue (not used), a1 where the byte of present
// controllers goes, a2 the status array; v0 0. osContGetQuery: a0 the status array.
// osContGetReadData: a0 the pad array, of which only the records of controllers that
// answered are written.
void osContInit_plixo(std::uint8_t* rdram, plixo_context* ctx);
void osContStartQuery_plixo(std::uint8_t* rdram, plixo_context* ctx);
void osContStartReadData_plixo(std::uint8_t* rdram, plixo_context* ctx);
void osContGetQuery_plixo(std::uint8_t* rdram, plixo_context* ctx);
void osContGetReadData_plixo(std::uint8_t* rdram, plixo_context* ctx);
// The rumble pak. osMotorInit: a0 queue, a1 OSPfs, a2 channel. __osMotorAccess: a0 OSPfs,
// a1 on or off. v0 0.
void osMotorInit_plixo(std::uint8_t* rdram, plixo_context* ctx);
void osMotorAccess_plixo(std::uint8_t* rdram, plixo_context* ctx);

// The audio interface. osAiSetFrequency: a0 the rate, returned in v0 zero-extended.
// osAiSetNextBuffer: a0 the buffer, a1 its length in bytes; v0 0. osAiGetLength: the bytes
// still queued, in v0 zero-extended.
void osAiSetFrequency_plixo(std::uint8_t* rdram, plixo_context* ctx);
void osAiSetNextBuffer_plixo(std::uint8_t* rdram, plixo_context* ctx);
void osAiGetLength_plixo(std::uint8_t* rdram, plixo_context* ctx);

// a0 the OSTask.
void osSpTaskStartGo_plixo(std::uint8_t* rdram, plixo_context* ctx);

// Same family, for game builds that name them; this game's table binds none of them.
// osSetCount: no effect (the count follows the host clock). osSetTime: a0:a1 the time.
// osStopTimer: a0 the OSTimer, v0 0. osVirtualToPhysical: a0 the address, v0 its physical
// address zero-extended. osContSetCh: a0 the controller count, v0 0. osMotorStart and
// osMotorStop: a0 the OSPfs, v0 0. osViRepeatLine: the low byte of a0.
void osSetCount_plixo(std::uint8_t* rdram, plixo_context* ctx);
void osSetTime_plixo(std::uint8_t* rdram, plixo_context* ctx);
void osStopTimer_plixo(std::uint8_t* rdram, plixo_context* ctx);
void osVirtualToPhysical_plixo(std::uint8_t* rdram, plixo_context* ctx);
void osContSetCh_plixo(std::uint8_t* rdram, plixo_context* ctx);
void osMotorStart_plixo(std::uint8_t* rdram, plixo_context* ctx);
void osMotorStop_plixo(std::uint8_t* rdram, plixo_context* ctx);
void osViRepeatLine_plixo(std::uint8_t* rdram, plixo_context* ctx);

} // namespace plixo
