// Speed of the live translator and of the code it makes.
//
// Translation: MIPS instructions per second through analysis, translation and native code
// generation of a large synthetic image (one batch, as the game's start-up translates it).
// Execution: guest kernels (checksum, sort, a switch-driven interpreter, calls, floating
// point) translated and run in-process, the same MIPS code under qemu-mips, and the same C
// built for the host with -O2 -fno-tree-vectorize. Compare the kernels' real times per
// repetition count.
#include <N64Plixo/context.h>
#include <N64Plixo/live_generator.h>
#include <N64Plixo/live_runtime.h>
#include <N64Plixo/mips/pseudo_instructions.h>
#include <guest_runner/guest_program.h>
#include <test_support/build_path.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

extern "C" {
extern char __executable_start[]; // from the linker: where this program's image begins
extern char end[];                // and where its data ends
uint32_t kernel_checksum(uint32_t reps);
uint32_t kernel_sort(uint32_t reps);
uint32_t kernel_interpreter(uint32_t reps);
uint32_t kernel_calls(uint32_t reps);
uint32_t kernel_float(uint32_t reps);
}

namespace N64Plixo {
namespace {

constexpr uint32_t r_type(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t funct) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct;
}
constexpr uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, int32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (static_cast<uint32_t>(imm) & 0xFFFF);
}
constexpr uint32_t add_s(uint32_t fd, uint32_t fs, uint32_t ft) {
    return (0x11u << 26) | (16u << 21) | (ft << 16) | (fs << 11) | (fd << 6);
}

// One function of the synthetic image: a frame, loads and stores of every width, integer
// and float arithmetic, a multiply, two conditional branches and a call of `callee`.
std::vector<uint32_t> synthetic_function(uint32_t callee) {
    enum : uint32_t { zero = 0, v0 = 2, a0 = 4, a1 = 5, a2 = 6, t0 = 8, t1, t2, t3, t4, t5, t6, t7, s0 = 16 };
    constexpr uint32_t sp = 29, ra = 31;
    return {
        i_type(9, sp, sp, -32),                   // addiu sp, sp, -32
        i_type(0x2B, sp, ra, 28),                 // sw ra, 28(sp)
        i_type(0x2B, sp, s0, 24),                 // sw s0, 24(sp)
        r_type(a0, zero, s0, 0, 0x21),            // move s0, a0
        i_type(0xF, 0, t0, 0x8010),               // lui t0, 0x8010
        i_type(0x23, t0, t1, 16),                 // lw t1, 16(t0)
        r_type(t1, a1, t2, 0, 0x21),              // addu t2, t1, a1
        r_type(0, t2, t3, 2, 0),                  // sll t3, t2, 2
        r_type(t3, a2, t4, 0, 0x2B),              // sltu t4, t3, a2
        i_type(4, t4, zero, 6),                   // beq t4, zero, +6
        r_type(t3, t1, t5, 0, 0x23),              // subu t5, t3, t1
        r_type(t2, t3, 0, 0, 0x18),               // mult t2, t3
        r_type(0, 0, t6, 0, 0x12),                // mflo t6
        i_type(0x2B, t0, t6, 20),                 // sw t6, 20(t0)
        i_type(0x21, t0, t7, 6),                  // lh t7, 6(t0)
        i_type(0xE, t7, t7, 0x55),                // xori t7, t7, 0x55
        i_type(0x31, t0, 4, 0),                   // lwc1 f4, 0(t0)
        i_type(0x31, t0, 6, 4),                   // lwc1 f6, 4(t0)
        add_s(8, 4, 6),                           // add.s f8, f4, f6
        i_type(0x39, t0, 8, 8),                   // swc1 f8, 8(t0)
        (3u << 26) | ((callee >> 2) & 0x3FFFFFF), // jal callee
        r_type(s0, t7, a0, 0, 0x21),              // addu a0, s0, t7
        i_type(5, v0, zero, 3),                   // bne v0, zero, +3
        i_type(0xC, v0, v0, 0xFF),                // andi v0, v0, 0xff
        r_type(0, v0, v0, 1, 2),                  // srl v0, v0, 1
        r_type(v0, s0, v0, 0, 0x25),              // or v0, v0, s0
        i_type(0x23, sp, s0, 24),                 // lw s0, 24(sp)
        i_type(0x23, sp, ra, 28),                 // lw ra, 28(sp)
        r_type(ra, 0, 0, 0, 8),                   // jr ra
        i_type(9, sp, sp, 32),                    // addiu sp, sp, 32
    };
}

Context synthetic_image(std::size_t function_count) {
    disable_decoder_pseudo_instructions();
    constexpr uint32_t base = 0x80000400;
    const std::size_t words_per_function = synthetic_function(0).size();
    Context context;
    Section section;
    section.ram = base;
    section.name = ".text";
    context.section_functions.emplace_back();
    for (std::size_t i = 0; i < function_count; ++i) {
        const uint32_t vram = base + static_cast<uint32_t>(i * words_per_function * 4);
        const uint32_t callee = base + static_cast<uint32_t>(((i * 7 + 1) % function_count) * words_per_function * 4);
        Function f;
        f.vram = vram;
        f.rom = vram - base;
        f.name = "func_" + std::to_string(i);
        for (const uint32_t word : synthetic_function(callee)) {
            const uint8_t bytes[4] = {static_cast<uint8_t>(word >> 24), static_cast<uint8_t>(word >> 16),
                                      static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
            context.rom.insert(context.rom.end(), bytes, bytes + 4);
            uint32_t stored;
            std::memcpy(&stored, bytes, 4);
            f.words.push_back(stored);
        }
        context.functions_by_vram[vram].push_back(i);
        context.functions_by_name[f.name] = i;
        section.function_vrams.push_back(vram);
        context.section_functions[0].push_back(i);
        context.functions.push_back(std::move(f));
    }
    section.size = static_cast<uint32_t>(context.rom.size());
    context.sections.push_back(section);
    return context;
}

plixo_func* no_lookup(uint32_t) {
    return nullptr;
}

void BM_TranslateSyntheticImage(benchmark::State& state) {
    const Context context = synthetic_image(static_cast<std::size_t>(state.range(0)));
    std::size_t instructions = 0;
    for (const Function& f : context.functions) {
        instructions += f.words.size();
    }
    LiveGeneratorSetup setup;
    setup.cop0_status_read = &cop0_status_read;
    setup.cop0_status_write = &cop0_status_write;
    setup.switch_error = &switch_error;
    setup.do_break = &do_break;
    setup.get_function = &no_lookup;
    const int32_t sections[1] = {static_cast<int32_t>(context.sections[0].ram)};
    setup.section_addresses = sections;
    setup.address_translator = [](uint64_t vram) { return vram; };
    for (auto _ : state) {
        LiveGenerator generator(context.functions.size(), setup);
        std::vector<std::vector<uint32_t>> static_funcs(context.sections.size());
        std::ostringstream text;
        for (std::size_t i = 0; i < context.functions.size(); ++i) {
            if (!translate_function_live(generator, context, i, text, static_funcs, false)) {
                state.SkipWithError("translation failed");
                return;
            }
        }
        LiveCodeModule module;
        generator.finish(module);
        if (!module.good) {
            state.SkipWithError("code generation failed");
            return;
        }
        benchmark::DoNotOptimize(module.code);
        if (const char* path = std::getenv("N64PLIXO_BENCH_CODE_DUMP"); path != nullptr) {
            if (FILE* file = std::fopen(path, "wb"); file != nullptr) {
                std::fwrite(module.code, 1, module.code_size, file);
                std::fclose(file);
            }
        }
        if (std::getenv("N64PLIXO_BENCH_CODE_HASH") != nullptr) {
            // To check that a change of the translator leaves its code as it was. Run without
            // address randomization: the code holds absolute addresses. Those of this program's
            // functions and data, and of the heap right after them, move whenever it is rebuilt,
            // so they count as zeros.
            const auto* code = static_cast<const uint8_t*>(module.code);
            const auto program_start = reinterpret_cast<uint64_t>(__executable_start);
            const auto program_end = std::max(reinterpret_cast<uint64_t>(end), reinterpret_cast<uint64_t>(sbrk(0)));
            uint64_t hash = 0xCBF29CE484222325u;
            for (std::size_t i = 0; i < module.code_size; ++i) {
                uint64_t word = 0;
                if (i + 8 <= module.code_size) {
                    std::memcpy(&word, code + i, 8);
                }
                if (word >= program_start && word < program_end) {
                    for (int k = 0; k < 8; ++k, ++i) {
                        hash *= 0x100000001B3u;
                    }
                    --i;
                    continue;
                }
                hash = (hash ^ code[i]) * 0x100000001B3u;
            }
            std::fprintf(stderr, "code hash %016llx, %zu bytes\n", static_cast<unsigned long long>(hash),
                         module.code_size);
        }
        state.counters["code_KiB"] = static_cast<double>(module.code_size) / 1024.0;
        state.counters["bytes_per_instruction"] =
            static_cast<double>(module.code_size) / static_cast<double>(instructions);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(instructions));
}
// Three sizes: the rate per instruction must not fall as the batch grows.
BENCHMARK(BM_TranslateSyntheticImage)->Arg(2500)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr const char* kKernels[] = {"kernel_checksum", "kernel_sort", "kernel_interpreter", "kernel_calls",
                                    "kernel_float"};
constexpr uint32_t (*kNativeKernels[])(uint32_t) = {kernel_checksum, kernel_sort, kernel_interpreter, kernel_calls,
                                                    kernel_float};
constexpr int kKernelCount = static_cast<int>(std::size(kKernels));
// Repetitions per run: a few milliseconds natively.
constexpr uint32_t kReps[] = {40, 8, 40000, 200, 4000};

void BM_KernelTranslated(benchmark::State& state) {
    const auto kernel = static_cast<std::size_t>(state.range(0));
    static guest_runner::GuestProgram program(test_support::build_path(N64PLIXO_BENCH_KERNELS_ELF));
    const uint32_t reps[] = {kReps[kernel]};
    // The segments are placed once: every kernel sets up its own data, as the native one
    // does, so each iteration times the kernel alone.
    uint64_t result = program.run(kKernels[kernel], reps).v0;
    for (auto _ : state) {
        result = program.call(kKernels[kernel], reps).v0;
    }
    if (static_cast<uint32_t>(result) != kNativeKernels[kernel](kReps[kernel])) {
        state.SkipWithError("the translated kernel computed another result than the native one");
    }
    state.SetLabel(kKernels[kernel]);
}

void BM_KernelNative(benchmark::State& state) {
    const auto kernel = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(kNativeKernels[kernel](kReps[kernel]));
    }
    state.SetLabel(kKernels[kernel]);
}

// qemu-mips as a process, run with kQemuScale times the repetitions so that the kernel
// outweighs qemu's start-up, and with none (start-up and set-up only): the time reported is
// the difference over kQemuScale, the kernel's own time at the others' repetitions.
constexpr uint32_t kQemuScale = 20;

void BM_KernelQemu(benchmark::State& state) {
    const auto kernel = static_cast<std::size_t>(state.range(0));
    const std::string driver = test_support::build_path(N64PLIXO_BENCH_QEMU_DRIVER).string();
    const auto command = [&](uint32_t reps) {
        return std::string("\"") + N64PLIXO_BENCH_QEMU + "\" \"" + driver + "\" " + std::to_string(kernel) + " " +
               std::to_string(reps) + " > /dev/null";
    };
    const std::string start_up = command(0);
    const std::string full = command(kReps[kernel] * kQemuScale);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const bool started = std::system(start_up.c_str()) == 0;
        const auto t1 = std::chrono::steady_clock::now();
        const bool ran = std::system(full.c_str()) == 0;
        const auto t2 = std::chrono::steady_clock::now();
        if (!started || !ran) {
            state.SkipWithError("qemu-mips failed");
            return;
        }
        const std::chrono::duration<double> kernel_time = ((t2 - t1) - (t1 - t0)) / kQemuScale;
        state.SetIterationTime(std::max(kernel_time.count(), 1e-9));
    }
    state.SetLabel(kKernels[kernel]);
}

void kernel_args(benchmark::internal::Benchmark* b) {
    for (int k = 0; k < kKernelCount; ++k) {
        b->Arg(k);
    }
}

BENCHMARK(BM_KernelTranslated)->Apply(kernel_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KernelNative)->Apply(kernel_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KernelQemu)->Apply(kernel_args)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace
} // namespace N64Plixo

BENCHMARK_MAIN();
