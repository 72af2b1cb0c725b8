#pragma once

// A plain byte-by-byte model of the vector loads and stores, kept apart from the
// interpreter: DMEM is a big-endian byte array indexed by address, the register 16 bytes in
// the RSP's order (byte 0 most significant).

#include <array>
#include <cstdint>

namespace rsp_test {

struct TransferModel {
    std::array<std::uint8_t, 4096> dmem{};
    std::array<std::uint8_t, 16> reg{};
};

// Carries out LWC2 (`store` false) or SWC2 operation `operation` with element `element` on
// the model; returns false for the operations that do not exist.
bool model_transfer(TransferModel& m, bool store, unsigned operation, unsigned element, std::uint32_t base_value,
                    int offset);

} // namespace rsp_test
