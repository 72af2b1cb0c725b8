// The random-program differential's sweep (label "slow"): a few hundred programs made at run
// time, each seed at one optimisation level, integer programs from seed 6000 and
// floating-point ones from 1006000. N64PLIXO_RANDOM_SWEEP=FIRST:COUNT chooses other seeds.
#include "random_program_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace N64Plixo::random_programs {
namespace {

// The level is picked from the seed, so a rerun of one seed builds the same program at the same
// level.
constexpr const char* kLevels[] = {"O0", "O1", "O2", "Os"};

struct Sweep {
    uint32_t first = 6000;
    uint32_t count = 200;
};

// With the variable unset this gives 6000:200. Text that doesn't fit records a non-fatal failure
// and the default sweep still runs, so the test ends red but its programs are compared.
Sweep sweep_from_environment() {
    Sweep sweep;
    if (const char* text = std::getenv("N64PLIXO_RANDOM_SWEEP")) {
        unsigned first = 0;
        unsigned count = 0;
        // sscanf returns the number of fields it filled: "6000" alone gives 1 and is refused. A
        // count of 0 is refused too, since it would pass without comparing anything.
        if (std::sscanf(text, "%u:%u", &first, &count) == 2 && count > 0) {
            sweep = {first, count};
        } else {
            ADD_FAILURE() << "N64PLIXO_RANDOM_SWEEP=" << text << " is not FIRST:COUNT";
        }
    }
    return sweep;
}

TEST(RandomProgramSweep, ComputeWhatQemuComputes) {
    const Sweep sweep = sweep_from_environment();
    // The process id keeps sweeps that run at the same time out of each other's files.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / fmt::format("N64Plixo_random_sweep.{}", ::getpid());
    std::filesystem::create_directories(folder);
    // Program 2k is integer seed first + k, program 2k + 1 floating-point seed 1000000 + first + k.
    const std::vector<Outcome> outcomes = check_all(2 * std::size_t{sweep.count}, [&](std::size_t i) {
        // With first = 6000, i = 4 is integer seed 6002 and i = 5 floating-point seed 1006002.
        const bool floating = i % 2 == 1;
        const uint32_t seed = sweep.first + static_cast<uint32_t>(i / 2) + (floating ? 1000000 : 0);
        // 1000000 is a multiple of 4, so the extra 2 puts the floating-point program two levels
        // away from its integer partner: seed 6002 gives index 2 (O2), seed 1006002 gives 1006004
        // % 4 = 0 (O0).
        const char* level = kLevels[(seed + (floating ? 2 : 0)) % 4];
        const std::string name = fmt::format("{}_{}_{}", floating ? "float" : "int", seed, level);
        std::vector<std::string> make{N64PLIXO_PYTHON,
                                      test_support::build_path(N64PLIXO_RANDOM_PROGRAM_SCRIPT).string(),
                                      "--seed",
                                      std::to_string(seed),
                                      "--opt",
                                      level,
                                      "--out",
                                      folder.string(),
                                      "--name",
                                      name,
                                      "--csmith",
                                      N64PLIXO_CSMITH,
                                      "--csmith-include",
                                      N64PLIXO_CSMITH_INCLUDE,
                                      "--cc",
                                      N64PLIXO_MIPS_CC,
                                      "--qemu",
                                      N64PLIXO_QEMU_MIPS,
                                      "--linker-script",
                                      test_support::build_path(N64PLIXO_RANDOM_PROGRAM_LINKER_SCRIPT).string()};
        if (floating) {
            make.push_back("--float");
        }
        const platform::HelperProgramResult made = run_limited(600, make);
        // A generator that fails becomes this program's outcome, with its output as the reason, so
        // the other programs still run.
        if (made.exit_status != 0) {
            return Outcome{name, false, "random_program.py failed:\n" + made.standard_output};
        }
        Outcome outcome = check_program(folder, name);
        // An empty reason means the program matched. Its files go at once, which keeps the folder
        // small during a long sweep.
        if (outcome.reason.empty()) {
            std::filesystem::remove(folder / (name + ".elf"));
            std::filesystem::remove(folder / (name + ".expected"));
        }
        return outcome;
    });
    std::size_t compared = 0;
    for (const Outcome& outcome : outcomes) {
        // Skips are tested first because they carry a reason too and would otherwise be reported
        // as failures.
        if (outcome.skipped) {
            std::printf("%s skipped: %s\n", outcome.name.c_str(), outcome.reason.c_str());
        } else if (!outcome.reason.empty()) {
            ADD_FAILURE() << outcome.name << ": " << outcome.reason;
        } else {
            ++compared;
        }
    }
    std::printf("%zu of %zu programs compared, %zu skipped\n", compared, outcomes.size(),
                static_cast<std::size_t>(
                    std::count_if(outcomes.begin(), outcomes.end(), [](const Outcome& o) { return o.skipped; })));
    // Failed programs stay for a look; the folder goes when everything passed.
    if (!HasFailure()) {
        std::filesystem::remove_all(folder);
    }
}

} // namespace
} // namespace N64Plixo::random_programs
