#include "N64Plixo/live_runtime.h"

#include "thalvix/error.h"

#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace N64Plixo {

namespace {

// The guest's own failure reports go to standard output, then the process ends once pending
// saves are flushed: other console threads may still be running, so no static destructors run.
[[noreturn]] void end_process() {
    std::fflush(stdout);
    thalvix::exit_after_flushes(EXIT_FAILURE);
}

} // namespace

namespace {

// The 32-bit conversions give the hardware's "integer indefinite" (the smallest integer) for
// results out of range and for NaNs, whatever width the C library's long has.
int32_t narrow_w(long value) {
    return value >= INT32_MIN && value <= INT32_MAX ? static_cast<int32_t>(value) : INT32_MIN;
}

} // namespace

int32_t live_cvt_w_s(float value) {
    return narrow_w(std::lrintf(value));
}
int32_t live_cvt_w_d(double value) {
    return narrow_w(std::lrint(value));
}
int64_t live_cvt_l_s(float value) {
    return std::llrintf(value);
}
int64_t live_cvt_l_d(double value) {
    return std::llrint(value);
}
int32_t live_round_w_s(float value) {
    return narrow_w(std::lroundf(value));
}
int32_t live_round_w_d(double value) {
    return narrow_w(std::lround(value));
}
int64_t live_round_l_s(float value) {
    return std::llroundf(value);
}
int64_t live_round_l_d(double value) {
    return std::llround(value);
}

namespace {

// The hardware's truncating conversion: out-of-range values and NaNs give the smallest
// integer (a plain C++ cast would be undefined there).
int32_t truncate_w(double value) {
    if (!(value > -2147483649.0 && value < 2147483648.0)) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(value);
}

int64_t truncate_l(double value) {
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) {
        return INT64_MIN;
    }
    return static_cast<int64_t>(value);
}

} // namespace

namespace {

// Nearest with halves to even, independent of the host's rounding mode: round() takes
// halves away from zero, so a half that landed on an odd integer steps back toward zero.
double round_half_even(double value) {
    const double rounded = std::round(value);
    if (std::fabs(value - std::trunc(value)) == 0.5 && std::fmod(rounded, 2.0) != 0.0) {
        return rounded - std::copysign(1.0, value);
    }
    return rounded;
}

} // namespace

int32_t live_round_even_w_s(float value) {
    return truncate_w(round_half_even(value));
}
int32_t live_round_even_w_d(double value) {
    return truncate_w(round_half_even(value));
}
int64_t live_round_even_l_s(float value) {
    return truncate_l(round_half_even(value));
}
int64_t live_round_even_l_d(double value) {
    return truncate_l(round_half_even(value));
}

int32_t live_ceil_w_s(float value) {
    return truncate_w(std::ceil(value));
}
int32_t live_ceil_w_d(double value) {
    return truncate_w(std::ceil(value));
}
int64_t live_ceil_l_s(float value) {
    return truncate_l(std::ceil(value));
}
int64_t live_ceil_l_d(double value) {
    return truncate_l(std::ceil(value));
}
int32_t live_floor_w_s(float value) {
    return truncate_w(std::floor(value));
}
int32_t live_floor_w_d(double value) {
    return truncate_w(std::floor(value));
}
int64_t live_floor_l_s(float value) {
    return truncate_l(std::floor(value));
}
int64_t live_floor_l_d(double value) {
    return truncate_l(std::floor(value));
}

uint32_t get_cop1_cs() {
    switch (std::fegetround()) {
    case FE_TONEAREST:
        return 0;
    case FE_TOWARDZERO:
        return 1;
    case FE_UPWARD:
        return 2;
    case FE_DOWNWARD:
        return 3;
    default:
        return 0;
    }
}

void set_cop1_cs(uint32_t value) {
    static constexpr int kModes[] = {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD};
    std::fesetround(kModes[value & 3]);
}

uint64_t cop0_status_read(plixo_context* ctx) {
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(ctx->cop0_status)));
}

void cop0_status_write(plixo_context* ctx, uint32_t value) {
    constexpr uint32_t fr_bit = 1u << PLIXO_STATUS_FR_BIT;
    uint32_t changed = value ^ ctx->cop0_status;
    if (changed & fr_bit) {
        ctx->fr_mode = (value & fr_bit) ? 1 : 0;
        plixo_context_bind_f_odd(ctx);
        changed &= ~fr_bit;
    }
    if (changed != 0) {
        std::printf("Unhandled status register bits changed: 0x%08X\n", changed);
        end_process();
    }
    ctx->cop0_status = value;
}

void switch_error(const char* function_name, uint32_t jump_vram, uint32_t table_vram) {
    std::printf("Switch-case out of bounds in %s at 0x%08X for jump table at 0x%08X\n", function_name, jump_vram,
                table_vram);
    end_process();
}

void stack_outside_kseg0(const char* function_name, uint64_t sp) {
    if (static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(sp))) == sp) {
        std::printf("Stack pointer 0x%08X outside KSEG0 in %s\n", static_cast<uint32_t>(sp), function_name);
    } else { // no sign-extended word: all of it
        std::printf("Stack pointer 0x%016llX outside KSEG0 in %s\n", static_cast<unsigned long long>(sp),
                    function_name);
    }
    end_process();
}

void address_outside_guest_space(const char* function_name, uint64_t address) {
    std::printf("Address error at 0x%016llX in %s: not a 32-bit guest address\n",
                static_cast<unsigned long long>(address), function_name);
    end_process();
}

void do_break(uint32_t vram) {
    std::printf("Encountered break at original vram 0x%08X\n", vram);
    end_process();
}

} // namespace N64Plixo
