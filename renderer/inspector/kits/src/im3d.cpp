#include "im3d.h"

namespace Im3d {

Context& GetContext() {
    static Context context;
    return context;
}

void NewFrame() {
    GetContext().inFrame = true;
}

void EndFrame() {
    Context& context = GetContext();
    if (!context.inFrame) {
        return;
    }
    context.inFrame = false;
    ++context.frameCount;
}

} // namespace Im3d
