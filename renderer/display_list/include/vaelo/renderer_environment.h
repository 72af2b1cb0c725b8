#pragma once

// The renderer's developer switches in the environment. Each counts as set with any value, and
// each is read once per process, the first time any of them is asked for: a display list never
// sees a switch change halfway through a run.
//   QX_PROF          display-list, full-sync, write-back and RDP diagnostics on standard error
//   QX_RDRAM_ALL     every texture load from a framebuffer reads RDRAM
//   QX_GPU_COPY_ALL  every texture load from a framebuffer may use a GPU tile copy

namespace Vaelo {

struct RendererEnvironment {
    bool profile = false;
    bool rdramAll = false;
    bool gpuCopyAll = false;

    // The values this process read.
    static const RendererEnvironment& get();
    // The environment as it stands now.
    static RendererEnvironment read();
};

} // namespace Vaelo
