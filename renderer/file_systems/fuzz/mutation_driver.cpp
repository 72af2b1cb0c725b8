// Drives the fuzz target where there is no libFuzzer: mutated seed archives, stacked mutations
// on the last candidate now and then, for the given number of seconds (default 60) from the
// given random seed (default: a fresh one, printed so that a failure can be replayed).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "zip_archive/testing/archive_mutation.h"
#include "zip_pack_exercise.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    const long seconds = argc > 1 ? std::atol(argv[1]) : 60;
    const unsigned long long seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : std::random_device()();
    printf("zip pack fuzz: %ld s from seed %llu\n", seconds, seed);
    fflush(stdout);
    std::mt19937_64 random(seed);
    const auto seeds = Vaelo::testing::seedArchives();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::vector<uint8_t> candidate;
    unsigned long long runs = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (candidate.empty() || random() % 4 != 0) {
            candidate = seeds[random() % seeds.size()].archive;
        }
        zip_archive::testing::mutate_archive(candidate, random);
        LLVMFuzzerTestOneInput(candidate.data(), candidate.size());
        ++runs;
    }
    printf("zip pack fuzz: %llu archives, no fault\n", runs);
    return 0;
}
