#pragma once

// Native stubs that record their calls, for synthetic sections.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "plixo/overlays.h"
#include "test_support/exact_output.h"

namespace overlays_test {

// Ids of the stub functions called, in order.
inline std::vector<int>& calls() {
    static std::vector<int> recorded;
    return recorded;
}

template <int Id> void stub(std::uint8_t*, plixo_context*) {
    calls().push_back(Id);
}

// Calls the function the registry has at `vram` and answers the id of the stub that ran, or -1
// when nothing is bound there.
inline int run_at(const plixo::overlays::SectionRegistry& registry, std::uint32_t vram) {
    plixo_func* func = registry.find_function(vram);
    if (func == nullptr) {
        return -1;
    }
    calls().clear();
    plixo_context ctx;
    plixo_context_init(&ctx);
    func(nullptr, &ctx);
    return calls().size() == 1 ? calls().front() : -2;
}

using test_support::exactly;

class DeathTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

} // namespace overlays_test
