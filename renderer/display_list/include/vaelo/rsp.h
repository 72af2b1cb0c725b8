#pragma once

// The signal processor's state as the display-list interpreter models it: matrix stacks,
// segments, lights, vertices and the viewport.

namespace Vaelo {

class RSP {
public:
    virtual ~RSP() = default;

    // The state every graphics task starts from on the console: stacks one deep, segments,
    // lights and vertex state back to their defaults, extended state included.
    virtual void reset() = 0;
};

} // namespace Vaelo
