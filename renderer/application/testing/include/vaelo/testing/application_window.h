#pragma once

// The start of every window test of the renderer application: SDL's video, a shown Vulkan window,
// and the machine record pointed at that window and at the test's RDRAM and registers.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "vaelo/application_core.h"
#include "vaelo/testing/test_window.h"

namespace Vaelo::testing {

// Fails the calling test (through gtest's fatal assertions) when SDL cannot make the window.
inline void openApplicationWindow(const char* title, int width, int height, SDL_Window*& window, ApplicationCore& core,
                                  std::uint8_t* rdram, std::uint32_t (&vi)[14], std::uint32_t& mi) {
    openTestWindow(title, width, height, window);
    if (::testing::Test::HasFatalFailure()) {
        return;
    }
    for (std::size_t i = 0; i < std::size(core.viRegisters); ++i) {
        core.viRegisters[i] = &vi[i];
    }
    core.window = window;
    core.rdram = rdram;
    core.miInterruptRegister = &mi;
}

} // namespace Vaelo::testing
