// Interpreter speed: instructions per second on audio-like loops (transfers and element
// moves; vector arithmetic), the fixed cost of starting a task (microcode check and state
// set-up), and vector operations per second of the main families on the interpreter's
// eight-lane handlers and on the per-lane reference model that tests them.

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "cop2.h"
#include "rsp/interpreter.h"
#include "rsp/memories.h"
#include "task_state.h"
#include "test_support/build_path.h"
#include "vector_reference.h"

namespace {

constexpr double kConsoleRspHz = 62.5e6;

std::vector<std::uint8_t> microcode(const char* name) {
    std::ifstream file(test_support::build_path(RSP_MICROCODE_DIR).string() + "/" + name + ".bin", std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Runs microcode image `name` from IMEM 0 as many times as the benchmark asks.
void run_loop(benchmark::State& state, const char* name) {
    std::vector<std::uint8_t> rdram(rsp::kDmaRdramSpan);
    const auto code = microcode(name);
    if (code.empty()) {
        state.SkipWithError("microcode image missing");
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

void BM_AudioLoop(benchmark::State& state) {
    run_loop(state, "audio_loop");
}
BENCHMARK(BM_AudioLoop)->Unit(benchmark::kMillisecond);

void BM_VectorArithmeticLoop(benchmark::State& state) {
    rsp_dmem.fill(0x12345678);
    rsp::dmem_byte(0x000) = 0x60; // gains and limits: lanes 0..4 nonzero
    rsp::dmem_byte(0x002) = 0xB0;
    rsp::dmem_byte(0x005) = 0x01;
    rsp::dmem_byte(0x006) = 0x40;
    rsp::dmem_byte(0x008) = 0x30;
    run_loop(state, "vector_loop");
}
BENCHMARK(BM_VectorArithmeticLoop)->Unit(benchmark::kMillisecond);

// One family, cycling through registers and selectors so that every call reads fresh
// operands: the interpreter's handlers through the COP2 dispatch, or the reference model.
constexpr unsigned kRegisterCycle = 8;

std::uint32_t cycled_word(unsigned funct, unsigned i) {
    const unsigned r = i % kRegisterCycle;
    const unsigned e = (i / kRegisterCycle) % 16;
    return 18u << 26 | 1u << 25 | e << 21 | (r + 8) << 16 | r << 11 | ((r + 1) % kRegisterCycle) << 6 | funct;
}

void BM_VectorFamily(benchmark::State& state) {
    const unsigned funct = static_cast<unsigned>(state.range(0));
    rsp::RspVectorUnit unit{};
    for (unsigned r = 0; r < 32; r++) {
        for (unsigned k = 0; k < 8; k++) {
            unit.vregs[r].set_lane(k, static_cast<std::uint16_t>(0x9E37 * (r * 8 + k + 1)));
        }
    }
    std::uint32_t regs[32] = {};
    unsigned i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rsp::execute_cop2(cycled_word(funct, i++), regs, unit));
    }
    benchmark::DoNotOptimize(unit);
    state.counters["ops/s"] = benchmark::Counter(static_cast<double>(i), benchmark::Counter::kIsRate);
}

void BM_ReferenceFamily(benchmark::State& state) {
    const unsigned funct = static_cast<unsigned>(state.range(0));
    rsp_test::ReferenceVectorUnit model;
    for (unsigned r = 0; r < 32; r++) {
        for (unsigned k = 0; k < 8; k++) {
            model.regs[r][k] = static_cast<std::uint16_t>(0x9E37 * (r * 8 + k + 1));
        }
    }
    unsigned i = 0;
    for (auto _ : state) {
        const std::uint32_t w = cycled_word(funct, i++);
        benchmark::DoNotOptimize(
            rsp_test::reference_vector_op(model, funct, (w >> 6) & 31, (w >> 11) & 31, (w >> 16) & 31, (w >> 21) & 15));
    }
    benchmark::DoNotOptimize(model);
    state.counters["ops/s"] = benchmark::Counter(static_cast<double>(i), benchmark::Counter::kIsRate);
}

// VMULF, VMULQ, VMUDN, VMACF, VMADH, VADD, VSUBC, VLT, VCL, VCH, VMRG, VXOR.
#define RSP_BENCH_FAMILIES(bench)                                                                                      \
    BENCHMARK(bench)                                                                                                   \
        ->Arg(0)                                                                                                       \
        ->Arg(3)                                                                                                       \
        ->Arg(6)                                                                                                       \
        ->Arg(8)                                                                                                       \
        ->Arg(15)                                                                                                      \
        ->Arg(16)                                                                                                      \
        ->Arg(21)                                                                                                      \
        ->Arg(32)                                                                                                      \
        ->Arg(36)                                                                                                      \
        ->Arg(37)                                                                                                      \
        ->Arg(39)                                                                                                      \
        ->Arg(44)
RSP_BENCH_FAMILIES(BM_VectorFamily);
RSP_BENCH_FAMILIES(BM_ReferenceFamily);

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
