/*
 * Fills in a read-back rectangle's unset width or height from the window size, then refuses one
 * that is empty or crosses an edge.
 */
#include "readback_rect.h"

namespace Vaelo::testing {

bool resolveReadbackRect(const ReadbackRect& rect, int windowWidth, int windowHeight, ReadbackRect& resolved,
                         std::string& error) {
    resolved = rect;
    if (resolved.width <= 0) {
        // In a 640-wide window, x 600 gives 40, while x 640 gives 0 and is refused.
        resolved.width = windowWidth - rect.x;
    }
    if (resolved.height <= 0) {
        resolved.height = windowHeight - rect.y;
    }
    if (rect.x < 0 || rect.y < 0 || resolved.width <= 0 || resolved.height <= 0 ||
        rect.x + resolved.width > windowWidth || rect.y + resolved.height > windowHeight) {
        error =
            "the rectangle leaves the " + std::to_string(windowWidth) + "x" + std::to_string(windowHeight) + " window";
        return false;
    }
    return true;
}

} // namespace Vaelo::testing
