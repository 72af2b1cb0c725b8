// Run-time functions that generated code calls by address: the guest FPU's conversions with
// their C-library rounding, the guest rounding mode, and the handlers for the Status
// register, out-of-range jump tables and break instructions. They live as long as the
// process, since their addresses are constants inside generated code.
#pragma once

#include <plixo/plixo_context.h>

#include <cstdint>

namespace N64Plixo {

// Current rounding mode (lrint family).
int32_t live_cvt_w_s(float value);
int32_t live_cvt_w_d(double value);
int64_t live_cvt_l_s(float value);
int64_t live_cvt_l_d(double value);
// Nearest, halves away from zero (lround family).
int32_t live_round_w_s(float value);
int32_t live_round_w_d(double value);
int64_t live_round_l_s(float value);
int64_t live_round_l_d(double value);
// Nearest, halves to even, whatever the current rounding mode (the MIPS round.w and
// round.l conversions).
int32_t live_round_even_w_s(float value);
int32_t live_round_even_w_d(double value);
int64_t live_round_even_l_s(float value);
int64_t live_round_even_l_d(double value);
// ceil / floor, then converted by truncation.
int32_t live_ceil_w_s(float value);
int32_t live_ceil_w_d(double value);
int64_t live_ceil_l_s(float value);
int64_t live_ceil_l_d(double value);
int32_t live_floor_w_s(float value);
int32_t live_floor_w_d(double value);
int64_t live_floor_l_s(float value);
int64_t live_floor_l_d(double value);

// The guest FPU's rounding mode is the calling host thread's: MIPS RM encoding (0 nearest,
// 1 toward zero, 2 upward, 3 downward). set_cop1_cs uses only the low two bits.
uint32_t get_cop1_cs();
void set_cop1_cs(uint32_t value);

// The context's Status, sign-extended.
uint64_t cop0_status_read(plixo_context* ctx);
// Stores a new Status. A change of the FR bit switches the float register mode; a change of
// any other bit is not emulated and ends the process.
void cop0_status_write(plixo_context* ctx, uint32_t value);
// An indirect jump through a jump table left the table: ends the process.
[[noreturn]] void switch_error(const char* function_name, uint32_t jump_vram, uint32_t table_vram);
// The guest executed a break instruction: ends the process.
[[noreturn]] void do_break(uint32_t vram);
// Translated code reaches the stack at sp + 0 to sp + 0x7FFF without translating each
// address; a stack pointer for which that range leaves KSEG0 ends the process.
[[noreturn]] void stack_outside_kseg0(const char* function_name, uint64_t sp);
// A guest address whose upper word is not the sign extension of its low word: on the console
// an address error, which the game cannot survive. Ends the process; nothing is accessed.
[[noreturn]] void address_outside_guest_space(const char* function_name, uint64_t address);

} // namespace N64Plixo
