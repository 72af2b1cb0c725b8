/*
 * Reports each connection attempt as failed: null result, reason in `error`.
 */
#include "vaelo/testing/foreign_drag.h"

namespace Vaelo::testing {

std::unique_ptr<ForeignDrag> ForeignDrag::connect(std::string& error) {
    error = "a drag from another X client needs X11";
    return nullptr;
}

} // namespace Vaelo::testing
