// Interpreter speed: instructions per second on an audio-like loop, and the fixed cost of
// starting a task (microcode check and state set-up).

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "rsp/interpreter.h"
#include "rsp/memories.h"
#include "task_state.h"

namespace {

constexpr double kConsoleRspHz = 62.5e6;

std::vector<std::uint8_t> microcode(const char* name) {
    std::ifstream file(std::string(RSP_MICROCODE_DIR) + "/" + name + ".bin", std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void BM_AudioLoop(benchmark::State& state) {
    std::vector<std::uint8_t> rdram(rsp::kDmaRdramSpan);
    const auto code = microcode("audio_loop");
    if (code.empty()) {
        state.SkipWithError("audio_loop.bin missing");
        return;
    }
    rsp_imem.fill(0);
    for (std::size_t i = 0; i < code.size(); i++) {
        rsp::imem_byte(static_cast<std::uint32_t>(i)) = code[i];
    }
    std::uint64_t instructions = 0;
    for (auto _ : state) {
        rsp::RspTaskState task;
        const std::uint32_t result = rsp::run_task(task, rdram.data(), rsp::kTaskInstructionLimit);
        benchmark::DoNotOptimize(result);
        instructions += task.instruction_count;
    }
    state.counters["instructions/s"] =
        benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
    state.counters["x_console"] =
        benchmark::Counter(static_cast<double>(instructions) / kConsoleRspHz, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AudioLoop)->Unit(benchmark::kMillisecond);

// A whole task through the entry: the size word, the microcode comparison against IMEM
// (4 KiB hashed twice) and a BREAK.
void BM_TaskEntryOverhead(benchmark::State& state) {
    std::vector<std::uint8_t> rdram(rsp::kDmaRdramSpan);
    rdram[0x10000] = 0x0D; // BREAK, host word order
    rsp_dmem[0xFD4 / 4] = 0xF80;
    run_rsp_interpreter(rdram.data(), 0x80010000);
    for (auto _ : state) {
        benchmark::DoNotOptimize(run_rsp_interpreter(rdram.data(), 0x80010000));
    }
}
BENCHMARK(BM_TaskEntryOverhead);

} // namespace

BENCHMARK_MAIN();
