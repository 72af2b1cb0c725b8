/*
 * Takes a snapshot of the fourteen VI registers through the host's pointers, cutting origin to 24
 * bits, width to 12, and intr, current and vSync to 10.
 */
#include "vaelo/application_core.h"

namespace Vaelo {

VI ApplicationCore::readVI() const {
    const auto word = [this](std::size_t index) { return *viRegisters[index]; };
    VI vi;
    vi.status = word(0);
    vi.origin = word(1) & 0xFFFFFF;
    vi.width = word(2) & 0xFFF;
    vi.intr = word(3) & 0x3FF;
    vi.current = word(4) & 0x3FF;
    vi.burst = word(5);
    vi.vSync = word(6) & 0x3FF;
    vi.hSync = word(7);
    vi.leap = word(8);
    vi.hStart = word(9);
    vi.vStart = word(10);
    vi.vBurst = word(11);
    vi.xScaleRegister = word(12);
    vi.yScaleRegister = word(13);
    return vi;
}

} // namespace Vaelo
