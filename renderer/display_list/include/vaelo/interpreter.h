#pragma once

// The high-level interpreter of the game's graphics tasks: it recognises the microcode of a
// task and runs its display list through that microcode's command table.

#include <cstdint>

namespace Vaelo {

class Interpreter {
public:
    virtual ~Interpreter() = default;

    // Makes the command table of the microcode at these addresses the current one. Both
    // addresses are masked with 0xFFFFF8, and the microcode is detected again only when they
    // changed since the previous task. `fromTask` is true for the microcode a task starts
    // with, false for one that a display list loads in its middle.
    virtual void loadUCodeGBI(std::uint32_t textAddress, std::uint32_t dataAddress, bool fromTask) = 0;

    // The command byte that selects the extended commands; 0 turns them off.
    std::uint8_t extendedOpcode = 0;
    // The current microcode lights point lights by their position.
    bool pointLighting = false;
};

} // namespace Vaelo
