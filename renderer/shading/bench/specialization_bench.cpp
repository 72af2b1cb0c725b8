// Specialized raster shaders: one specialization run per module against SPIRV-Tools' pass list
// (--set-spec-const-default-value with the five words, --freeze-spec-const, --ccp,
// --eliminate-dead-branches, --eliminate-dead-code-aggressive) on the same module in the same
// program, with instructions in and out and allocations per run after warm-up; the parse of the
// six modules; and on the machine's Vulkan device a whole specialized build (two runs, two
// shaders, one pipeline) against the creation of one ubershader pipeline. Build with
// CMAKE_BUILD_TYPE=Release to measure. Mesa's shader cache is switched off so that every pipeline
// is compiled.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <spirv-tools/optimizer.hpp>

#include "shaders/RasterUberPS.h"
#include "shaders/RasterUberVS.h"
#include "vaelo/raster_pipeline.h"
#include "vaelo/raster_shader.h"
#include "vaelo/shader_library.h"
#include "vaelo/spirv_optimizer.h"
#include "vaelo/testing/vulkan_validation.h"

namespace {

// Measures shader specialization on the CPU and pipeline building on Vulkan, and counts heap use
// through replaced global operators. The replaced forms of new bump one atomic counter, which
// BM_Specialize reads on both sides of its timed loop. The two CPU contenders draw on one set of
// modules parsed once and on one draw description, so their figures compare. The Vulkan benchmarks
// share one device, created by the first of them to run, and skip themselves when there is none.
// For that reason main sets the environment before it runs any benchmark.
std::atomic<std::uint64_t> allocations = 0;

} // namespace

// Every allocation of the program is counted; all plain forms are replaced together so that each
// allocation is released by its own kind.
namespace {

void* countedAllocation(std::size_t size) noexcept {
    // Relaxed order is enough, because only the total matters and no other data is published
    // through the counter.
    allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc may answer null for zero bytes, while operator new must return a real pointer, so an
    // empty request asks for one byte.
    return std::malloc(size == 0 ? 1 : size);
}

} // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (void* p = countedAllocation(size)) {
        return p;
    }
    // A null from malloc becomes an exception here; the nothrow forms below hand the null on to
    // their caller instead.
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = countedAllocation(size)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return countedAllocation(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return countedAllocation(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
// The sized forms drop the size, since free needs only the pointer that malloc gave.
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace {

using namespace Vaelo;

// A two-cycle call blending with memory, depth tested, smooth shade: a typical textured draw.
ShaderDescription typicalDescription() {
    ShaderDescription d;
    // The shifts add up to 0x121800 here, 0x8003FE00 for ccH, 0x404230 for omL, 0x100000 for omH
    // and 9 for flags.
    d.ccL = (1u << 20) | (4u << 15) | (1u << 12) | (4u << 9);
    d.ccH = (8u << 28) | (7u << 15) | (7u << 12) | (7u << 9);
    d.omL = (1u << 14) | (1u << 22) | (1u << 4) | (1u << 5) | (2u << 8);
    d.omH = 1u << 20;
    d.flags = 1u | 8u;
    return d;
}

std::uint64_t instructionCount(const std::uint32_t* words, std::size_t wordCount) {
    std::uint64_t count = 0;
    // A SPIR-V module has a five-word header, and each instruction keeps its own length in words
    // in the upper half of its first word. A first word of 0x00020011 thus moves i from 5 to 7. A
    // length of zero would never advance, so it ends the count, and a module of five words or
    // fewer counts zero.
    for (std::size_t i = 5; i < wordCount && (words[i] >> 16) != 0; i += words[i] >> 16) {
        ++count;
    }
    return count;
}

const RasterSpecializationModules& parsedModules() {
    // Parsed on first use and kept until the program exits, so callers may hold the reference.
    // Callers fetch it before their timed loop, which keeps the parse out of their figures.
    static const RasterSpecializationModules modules = [] {
        RasterSpecializationModules parsed;
        RasterShader::parseSpecializationModules(parsed, RasterShaderModules::embedded(false));
        return parsed;
    }();
    return modules;
}

void BM_Specialize(benchmark::State& state) {
    const auto slot = static_cast<std::uint32_t>(state.range(0));
    const RasterSpecializationModules& modules = parsedModules();
    const ShaderDescription d = typicalDescription();
    // The ids 0 to 4 stand for omL, omH, ccL, ccH and flags in that order. BM_SpirvOptPasses
    // writes the same pairs as text, so a change here must be made there too.
    const SpirvSpecConstant constants[] = {{0, {d.omL}}, {1, {d.omH}}, {2, {d.ccL}}, {3, {d.ccH}}, {4, {d.flags}}};
    std::vector<std::uint8_t> output;
    // Warm-up: the thread's scratch and the output grow once.
    SpirvOptimizer::specialize(modules.shaders[slot], constants, 5, output, true);
    SpirvOptimizer::specialize(modules.shaders[slot], constants, 5, output, true);
    // Taken after the warm-up runs, so that the growth they cause is not charged to the measured
    // runs.
    const std::uint64_t before = allocations.load();
    std::uint64_t runs = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(SpirvOptimizer::specialize(modules.shaders[slot], constants, 5, output, true));
        ++runs;
    }
    state.counters["allocations/run"] = double(allocations.load() - before) / double(runs);
    state.counters["instructions in"] =
        double(instructionCount(modules.source.spirv[slot].words, modules.source.spirv[slot].byteSize / 4));
    // The output is a byte vector, so it is read as words and its size divided by four. It holds
    // the result of the last run.
    state.counters["instructions out"] =
        double(instructionCount(reinterpret_cast<const std::uint32_t*>(output.data()), output.size() / 4));
}
BENCHMARK(BM_Specialize)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

void BM_SpirvOptPasses(benchmark::State& state) {
    const auto slot = static_cast<std::uint32_t>(state.range(0));
    const RasterShaderModules::Spirv& module = parsedModules().source.spirv[slot];
    const ShaderDescription d = typicalDescription();
    // With the typical description the flag ends in 0:4211248 1:1048576 2:1185792 3:2147745280
    // 4:9, each pair being a constant's id and its value in decimal.
    const std::string values = "--set-spec-const-default-value=0:" + std::to_string(d.omL) +
                               " 1:" + std::to_string(d.omH) + " 2:" + std::to_string(d.ccL) +
                               " 3:" + std::to_string(d.ccH) + " 4:" + std::to_string(d.flags);
    std::vector<std::uint32_t> output;
    for (auto _ : state) {
        // Built anew in each iteration, so registering the passes is part of the measured time.
        spvtools::Optimizer optimizer(SPV_ENV_VULKAN_1_1);
        optimizer.RegisterPassesFromFlags(
            {values, "--freeze-spec-const", "--ccp", "--eliminate-dead-branches", "--eliminate-dead-code-aggressive"});
        benchmark::DoNotOptimize(optimizer.Run(module.words, module.byteSize / 4, &output));
    }
    state.counters["instructions out"] = double(instructionCount(output.data(), output.size()));
}
BENCHMARK(BM_SpirvOptPasses)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

void BM_ParseSixModules(benchmark::State& state) {
    // Fetched once outside the loop, so only the parse is timed; every iteration parses into the
    // same destination.
    const RasterShaderModules source = RasterShaderModules::embedded(false);
    RasterSpecializationModules modules;
    for (auto _ : state) {
        RasterShader::parseSpecializationModules(modules, source);
        benchmark::DoNotOptimize(modules.parsed);
    }
}
BENCHMARK(BM_ParseSixModules)->Unit(benchmark::kMillisecond);

// Members are destroyed in reverse order, so the layout goes before the library and the library
// before the device. The modules are only borrowed: the constructor calls parsedModules, so that
// static is finished first and outlives this one.
struct VulkanBench {
    VulkanBench() {
        // Without a device the layout stays null, which is what the benchmarks test before they
        // use anything else.
        if (!vulkan) {
            return;
        }
        createSamplerSet(vulkan.device.get(), library.nearestSamplers, RenderFilter::NEAREST, false);
        createSamplerSet(vulkan.device.get(), library.linearSamplers, RenderFilter::LINEAR, true);
        layout = createRasterPipelineLayout(vulkan.device.get(), library);
        modules = &parsedModules();
    }
    Vaelo::testing::VulkanTestDevice vulkan;
    ShaderLibrary library{false, false};
    std::unique_ptr<RenderPipelineLayout> layout;
    const RasterSpecializationModules* modules = nullptr;
};

VulkanBench& vulkanBench() {
    static VulkanBench instance;
    return instance;
}

// A different description each run, so that nothing is reused between runs.
void BM_SpecializedBuildOnVulkan(benchmark::State& state) {
    VulkanBench& bench = vulkanBench();
    if (bench.layout == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    ShaderDescription d = typicalDescription();
    for (auto _ : state) {
        // The first iteration builds with 0x121801 and the second with 0x121802.
        ++d.ccL;
        const RasterShader shader(bench.vulkan.device.get(), d, bench.layout.get(), RenderShaderFormat::SPIRV,
                                  RenderMultisampling{}, nullptr, *bench.modules);
        benchmark::DoNotOptimize(shader.pipeline.get());
    }
}
// Two fixed iterations keep the framework from repeating a slow build until its minimum time is
// reached.
BENCHMARK(BM_SpecializedBuildOnVulkan)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_UbershaderPipelineOnVulkan(benchmark::State& state) {
    VulkanBench& bench = vulkanBench();
    if (bench.layout == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    RenderDevice* device = bench.vulkan.device.get();
    // Both shaders are made before the loop, so only pipeline creation is timed. The creation
    // record holds plain pointers to them, so they must outlive the loop.
    const auto vertexShader =
        device->createShader(RasterUberVSBlobSPIRV, sizeof(RasterUberVSBlobSPIRV), "VSMain", RenderShaderFormat::SPIRV);
    const auto pixelShader =
        device->createShader(RasterUberPSBlobSPIRV, sizeof(RasterUberPSBlobSPIRV), "PSMain", RenderShaderFormat::SPIRV);
    RasterPipelineCreation creation;
    creation.device = device;
    creation.pipelineLayout = bench.layout.get();
    creation.vertexShader = vertexShader.get();
    creation.pixelShader = pixelShader.get();
    creation.options.alphaBlend = true;
    creation.options.NoN = true;
    for (auto _ : state) {
        // Flipping one option makes the second iteration ask for another pipeline than the first.
        creation.options.zCmp = !creation.options.zCmp;
        benchmark::DoNotOptimize(createRasterPipeline(creation).get());
    }
}
BENCHMARK(BM_UbershaderPipelineOnVulkan)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char** argv) {
    // Must come before the benchmarks run, because the device is created inside the first one that
    // needs it. The final 1 replaces a value inherited from the environment.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
