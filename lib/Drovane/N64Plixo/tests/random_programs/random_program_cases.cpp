// The random-program differential's default cases, made at build time (see CMakeLists.txt): a
// few seeds at each optimisation level, integer and floating point, and the seeds that once
// ran wrongly translated (a loop's exit test after a delay slot that ran before it).
#include "random_program_support.h"

#include <gtest/gtest.h>

namespace N64Plixo::random_programs {
namespace {

TEST(RandomPrograms, ComputeWhatQemuComputes) {
    const std::filesystem::path folder = test_support::build_path(N64PLIXO_RANDOM_PROGRAMS);
    std::vector<std::string> names;
    std::ifstream list(folder / "cases.txt");
    for (std::string name; std::getline(list, name);) {
        names.push_back(name);
    }
    ASSERT_FALSE(names.empty()) << folder / "cases.txt";
    const std::vector<Outcome> outcomes =
        check_all(names.size(), [&](std::size_t i) { return check_program(folder, names[i]); });
    for (const Outcome& outcome : outcomes) {
        if (outcome.skipped) {
            std::printf("%s skipped: %s\n", outcome.name.c_str(), outcome.reason.c_str());
        } else if (!outcome.reason.empty()) {
            ADD_FAILURE() << outcome.name << ": " << outcome.reason;
        }
    }
}

} // namespace
} // namespace N64Plixo::random_programs
