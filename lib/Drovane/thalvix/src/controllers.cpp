#include "thalvix/controllers.h"

#include <algorithm>
#include <cmath>

#include "plixo/rdram.h"
#include "thalvix/callbacks.h"
#include "thalvix/events.h"
#include "thalvix/message_queue.h"

namespace thalvix {
namespace {

constexpr std::uint32_t kStatusSize = 4;
constexpr std::uint32_t kPadSize = 6;
constexpr std::uint32_t kPfsChannel = 8;
constexpr float kStickScale = 127.0f;

// Console threads only, one at a time.
int controller_count_ = 0;

// Fills the game's OSContStatus array; returns the bit pattern of the controllers present.
std::uint8_t fill_status_array(std::uint8_t* rdram, std::uint32_t status_array) {
    const auto describe_device = installed_callbacks().input.describe_device;
    std::uint8_t bit_pattern = 0;
    for (int i = 0; i < controller_count_; i++) {
        const std::uint32_t entry = status_array + kStatusSize * static_cast<std::uint32_t>(i);
        std::uint8_t& errnum = plixo::mem_u8(rdram, entry + 3);
        const std::uint64_t device = describe_device != nullptr ? describe_device(i) : 0;
        const auto kind = static_cast<std::uint32_t>(device);
        if (kind == 0) {
            errnum = kContNoResponse;
            continue;
        }
        plixo::mem_u16(rdram, entry) = kind == 1 ? kContTypeNormal : 0;
        plixo::mem_u8(rdram, entry + 2) = (device >> 32) != 0 ? 1 : 0;
        errnum = 0;
        bit_pattern |= static_cast<std::uint8_t>(1u << i);
    }
    return bit_pattern;
}

// The console's stick byte for a host axis value. Out-of-range values are clamped so a
// slightly overshooting device gives the end of the range rather than a byte that wraps to
// the other side; NaN (a broken device) reads as centred.
std::int8_t stick_byte(float value) {
    if (std::isnan(value)) {
        value = 0.0f;
    }
    value = std::clamp(value, -1.0f, 1.0f);
    return static_cast<std::int8_t>(static_cast<int>(value * kStickScale));
}

} // namespace

std::int32_t cont_init(std::uint8_t* rdram, std::uint8_t& bit_pattern, std::uint32_t status_array) {
    controller_count_ = kMaxControllers;
    bit_pattern = fill_status_array(rdram, status_array);
    return 0;
}

void cont_get_query(std::uint8_t* rdram, std::uint32_t status_array) {
    fill_status_array(rdram, status_array);
}

std::int32_t cont_start_query(std::uint8_t* rdram) {
    send_si_event(rdram);
    return 0;
}

std::int32_t cont_start_read_data(std::uint8_t* rdram) {
    if (const auto poll_input = installed_callbacks().input.poll_input) {
        poll_input();
    }
    send_si_event(rdram);
    return 0;
}

void cont_get_read_data(OSContPad (&pads)[kMaxControllers]) {
    const auto read_pad = installed_callbacks().input.read_pad;
    for (int i = 0; i < controller_count_; i++) {
        OSContPad& pad = pads[i];
        std::uint16_t buttons = 0;
        float x = 0.0f;
        float y = 0.0f;
        if (read_pad == nullptr || !read_pad(i, buttons, x, y)) {
            pad.errnum = kContNoResponse;
            continue;
        }
        pad.button = buttons;
        pad.stick_x = stick_byte(x);
        pad.stick_y = stick_byte(y);
        pad.errnum = 0;
    }
}

void store_cont_read_data(std::uint8_t* rdram, std::uint32_t pad_array, const OSContPad (&pads)[kMaxControllers]) {
    for (int i = 0; i < controller_count_; i++) {
        const OSContPad& pad = pads[i];
        if (pad.errnum != 0) {
            continue;
        }
        const std::uint32_t entry = pad_array + kPadSize * static_cast<std::uint32_t>(i);
        plixo::mem_u16(rdram, entry) = pad.button;
        plixo::mem_u8(rdram, entry + 2) = static_cast<std::uint8_t>(pad.stick_x);
        plixo::mem_u8(rdram, entry + 3) = static_cast<std::uint8_t>(pad.stick_y);
        plixo::mem_u8(rdram, entry + 4) = 0;
    }
}

std::int32_t cont_set_ch(std::uint32_t count) {
    controller_count_ = std::min<int>(static_cast<std::uint8_t>(count), kMaxControllers);
    return 0;
}

int controller_count() {
    return controller_count_;
}

void send_si_event(std::uint8_t* rdram) {
    // A copy of the registration, so the events mutex is not held while the send hands the
    // turn to a woken console thread.
    const EventTarget target = event_target(kEventSi);
    if (target.queue != 0) {
        send_mesg(rdram, target.queue, target.message, kMesgNoBlock);
    }
}

std::int32_t motor_init(std::uint8_t* rdram, std::uint32_t /*queue*/, std::uint32_t pfs, std::uint32_t channel) {
    plixo::mem_u32(rdram, pfs + kPfsChannel) = channel;
    return 0;
}

std::int32_t motor_access(std::uint8_t* rdram, std::uint32_t pfs, std::uint32_t on) {
    if (const auto apply_rumble = installed_callbacks().input.apply_rumble) {
        apply_rumble(plixo::mem_u32(rdram, pfs + kPfsChannel), on != 0);
    }
    return 0;
}

std::int32_t motor_start(std::uint8_t* rdram, std::uint32_t pfs) {
    return motor_access(rdram, pfs, 1);
}

std::int32_t motor_stop(std::uint8_t* rdram, std::uint32_t pfs) {
    return motor_access(rdram, pfs, 0);
}

} // namespace thalvix
