#pragma once

#include "vaelo/render_device.h"

namespace Vaelo {

// The developer-mode overlay the present step draws over the picture.
class Inspector {
public:
    // Records the overlay's draw data into the present command list, whose framebuffer is the
    // swap-chain image. The overlay has no windows yet, so there is nothing to record.
    void draw(RenderCommandList* commandList) { static_cast<void>(commandList); }
};

} // namespace Vaelo
