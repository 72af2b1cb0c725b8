// Specialization runs on many threads at once over the same parsed shaders, as the shader
// compile threads do: each output equals that of a run on one thread, byte for byte.

#include <gtest/gtest.h>

#include <thread>

#include "spirv_test_support.h"

namespace Vaelo {
namespace {

using namespace spirv_test;

struct Job {
    const SpirvShader* shader;
    std::vector<SpirvSpecConstant> records;
    std::vector<uint8_t> expected;
};

TEST(SpirvConcurrency, EightThreadsProduceTheSingleThreadedOutputs) {
    const char* fixtures[] = {"branch_merge",           "phi_constant",  "switch_constant",
                              "switch_constant_pinned", "function_call", "dead_loop"};
    std::vector<std::vector<uint32_t>> modules;
    std::vector<SpirvShader> shaders(std::size(fixtures));
    for (size_t f = 0; f < std::size(fixtures); f++) {
        modules.push_back(loadFixture(fixtures[f]));
    }
    for (size_t f = 0; f < std::size(fixtures); f++) {
        ASSERT_TRUE(shaders[f].parse(modules[f].data(), modules[f].size() * 4)) << fixtures[f];
    }

    std::vector<Job> jobs;
    for (const SpirvShader& shader : shaders) {
        for (uint32_t value = 0; value < 4; value++) {
            Job job{&shader, {specConstant(0, {value}), specConstant(1, {value + 1})}, {}};
            EXPECT_TRUE(SpirvOptimizer::specialize(shader, job.records.data(), 2, job.expected, true));
            jobs.push_back(std::move(job));
        }
    }

    constexpr int threadCount = 8;
    constexpr int rounds = 10;
    std::vector<int> mismatches(threadCount, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; t++) {
        threads.emplace_back([&, t] {
            std::vector<uint8_t> output; // reused across runs, as each compile thread does
            for (int round = 0; round < rounds; round++) {
                for (size_t i = 0; i < jobs.size(); i++) {
                    // Threads walk the jobs from different starting points.
                    const Job& job = jobs[(i + t * 3) % jobs.size()];
                    const bool ok = SpirvOptimizer::specialize(*job.shader, job.records.data(), 2, output, true);
                    mismatches[t] += (!ok || output != job.expected) ? 1 : 0;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < threadCount; t++) {
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    }
}

} // namespace
} // namespace Vaelo
