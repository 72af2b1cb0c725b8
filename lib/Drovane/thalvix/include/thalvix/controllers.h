#pragma once

// Controllers and the rumble pak through the console's serial interface. Transfers finish
// at once on the host: the SI event message goes out during the call that starts one.
// Presence, state and rumble come from the application's input callbacks. Called on
// console threads only (one at a time).

#include <cstdint>

#include "thalvix/ultra_types.h"

namespace thalvix {

inline constexpr int kMaxControllers = 4;
// OSContStatus type of a standard controller.
inline constexpr std::uint16_t kContTypeNormal = 5;
// errno of a controller that did not answer.
inline constexpr std::uint8_t kContNoResponse = 8;

// The guest records are arrays in RDRAM: OSContStatus is 4 bytes per controller (u16 type,
// u8 status, u8 errno), OSContPad 6 bytes (u16 buttons, s8 stick x, s8 stick y, u8 errno,
// a pad byte), OSPfs holds the channel as a u32 at offset 8.

// osContInit: four controllers from now on; fills the status array at guest address
// `status_array` and sets bit i of `bit_pattern` for each controller i present. 0.
std::int32_t cont_init(std::uint8_t* rdram, std::uint8_t& bit_pattern, std::uint32_t status_array);
// osContGetQuery: fills the status array as cont_init does.
void cont_get_query(std::uint8_t* rdram, std::uint32_t status_array);
// osContStartQuery: sends the SI event. 0.
std::int32_t cont_start_query(std::uint8_t* rdram);
// osContStartReadData: refreshes the host input, then sends the SI event. 0.
std::int32_t cont_start_read_data(std::uint8_t* rdram);
// Reads the controllers below the controller count into `pads`: buttons and sticks with
// errno 0 when one answered (sticks clamped to [-1, 1], NaN as 0, scaled by 127 and
// truncated), else errno kContNoResponse. Entries beyond the count are left alone.
void cont_get_read_data(OSContPad (&pads)[kMaxControllers]);
// osContGetReadData's copy into the game's array at `pad_array`: only the records below the
// controller count that answered, so an absent controller's record stays as it was.
void store_cont_read_data(std::uint8_t* rdram, std::uint32_t pad_array, const OSContPad (&pads)[kMaxControllers]);
// The smaller of `count` (as a byte) and 4 becomes the controller count. 0.
std::int32_t cont_set_ch(std::uint32_t count);
// The controller count: 0 until osContInit.
int controller_count();

// The SI event message to its registered queue; nothing without a registration.
void send_si_event(std::uint8_t* rdram);

// osMotorInit: keeps `channel` in the OSPfs at guest address `pfs`. 0.
std::int32_t motor_init(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t pfs, std::uint32_t channel);
// __osMotorAccess: rumble on or off on the OSPfs's channel. 0.
std::int32_t motor_access(std::uint8_t* rdram, std::uint32_t pfs, std::uint32_t on);
std::int32_t motor_start(std::uint8_t* rdram, std::uint32_t pfs);
std::int32_t motor_stop(std::uint8_t* rdram, std::uint32_t pfs);

} // namespace thalvix
