/*
 * Turns environment variables into renderer switches. The first get() reads them and keeps the
 * result, so later changes to the environment have no effect on what it returns.
 */
#include "vaelo/renderer_environment.h"

#include <cstdlib>

namespace Vaelo {

RendererEnvironment RendererEnvironment::read() {
    RendererEnvironment environment;
    // Presence alone counts: a variable set to 0 still turns its switch on.
    environment.profile = std::getenv("QX_PROF") != nullptr;
    environment.rdramAll = std::getenv("QX_RDRAM_ALL") != nullptr;
    environment.gpuCopyAll = std::getenv("QX_GPU_COPY_ALL") != nullptr;
    return environment;
}

const RendererEnvironment& RendererEnvironment::get() {
    static const RendererEnvironment environment = read();
    return environment;
}

} // namespace Vaelo
