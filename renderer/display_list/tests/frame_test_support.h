#pragma once

// Whole display lists through the real interpreter: a State set up as the renderer application
// does, an interpreter that detects the microcode from synthetic segments, and writers that put
// lists and records into the harness's RDRAM.

#include <memory>
#include <string>
#include <vector>

#include "ucode_test_support.h"
#include "vaelo/interpreter.h"
#include "vaelo/rsp.h"
#include "vaelo/state.h"
#include "vaelo/testing/display_list_builder.h"
#include "vaelo/testing/game_list_encoders.h"
#include "vaelo/testing/mock_render_device.h"
#include "vaelo/testing/state_harness.h"

namespace Vaelo::testing {

class FrameFixture {
public:
    // Where the synthetic microcodes lie.
    static constexpr std::uint32_t ucodeText = 0x700000;
    static constexpr std::uint32_t ucodeData = 0x710000;

    FrameFixture() : FrameFixture(&device, nullptr) {}
    // On a device of the caller's (a Vulkan one), which outlives the fixture; given the device's
    // interface, the shader library gets its built-in shaders.
    FrameFixture(RenderDevice* renderDevice, RenderInterface* renderInterface)
        : harness(std::make_unique<StateHarness>(renderDevice, renderInterface)), state(*harness->state) {
        state.setupInfo.interpreter = &interpreter;
        interpreter.setState(&state);
    }

    RDRAMImage& rdram() { return harness->rdram; }
    Workload& workload() { return state.currentWorkload(); }
    DrawData& data() { return workload().drawData; }

    // Starts a graphics task with the build `name` of the database: the task's RSP reset and
    // the microcode detection, as the renderer context does.
    void startTask(const char* name, std::uint32_t seed = 1) {
        const SyntheticUCode ucode = writeSyntheticUCode(rdram(), ucodeText, ucodeData, name, seed);
        useSyntheticDatabase(interpreter.gbiManager, {ucode});
        interpreter.lastTextAddress = 0;
        interpreter.lastDataAddress = 0;
        state.rsp->reset();
        interpreter.loadUCodeGBI(ucodeText, ucodeData, true);
    }

    void write(std::uint32_t address, const std::vector<EncodedCommand>& commands) {
        for (const EncodedCommand& command : commands) {
            rdram().writeWord(address, command.w0);
            rdram().writeWord(address + 4, command.w1);
            address += 8;
        }
    }
    void write(std::uint32_t address, const DisplayListBuilder& list) { rdram().writeWords(address, list.words()); }
    void run(std::uint32_t address) {
        interpreter.processDisplayLists(address, reinterpret_cast<DisplayList*>(rdram().data() + address));
    }
    // Runs the list and returns what it printed on standard error.
    std::string runCapturingErrors(std::uint32_t address) {
        ::testing::internal::CaptureStderr();
        run(address);
        return ::testing::internal::GetCapturedStderr();
    }

    MockRenderDevice device;
    std::unique_ptr<StateHarness> harness;
    State& state;
    Interpreter interpreter;
};

} // namespace Vaelo::testing
