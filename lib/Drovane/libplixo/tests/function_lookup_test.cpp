/*
 * Tests the table that maps guest addresses to host functions, and the `get_function` lookup that
 * ends the process when an address is not bound. The table is compared with a `std::unordered_map`
 * over a long random run of operations, then checked for its handling of null functions and
 * address 0. The `GetFunction` tests go through the process-wide bindings, so a binding made in
 * the test process itself is removed again at the end.
 */
#include "plixo/function_lookup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_map>

#include "overlays_test_support.h"

namespace {

using overlays_test::exactly;
using overlays_test::stub;

plixo_func* const kFuncs[] = {stub<1>, stub<2>, stub<3>, stub<4>};

TEST(FunctionLookupTable, AgreesWithAReferenceMapThroughGrowthAndDeletion) {
    // Word-aligned addresses in a narrow window collide often and build long probe runs,
    // which is where a deletion that leaves a hole would lose entries.
    std::mt19937 random(12345);
    // Only 4096 addresses exist for 200000 steps, so the same ones are bound, erased and bound
    // again many times.
    std::uniform_int_distribution<std::uint32_t> word(0, 4095);
    std::uniform_int_distribution<int> action(0, 9);
    plixo::FunctionLookupTable table;
    std::unordered_map<std::uint32_t, plixo_func*> reference;
    for (int step = 0; step < 200000; step++) {
        const std::uint32_t address = 0x80000000u + word(random) * 4;
        const int a = action(random);
        // Of ten equally likely actions, 0 to 4 assign, 5 to 7 erase and 8 to 9 look up. Assigning
        // outweighs erasing, so the table fills up while deletions keep happening.
        if (a < 5) {
            table.assign(address, kFuncs[a % 4]);
            reference[address] = kFuncs[a % 4];
        } else if (a < 8) {
            // Both containers erase inside this one comparison. The table must report true exactly
            // when the address was bound.
            ASSERT_EQ(table.erase(address), reference.erase(address) == 1);
        } else {
            const auto it = reference.find(address);
            ASSERT_EQ(table.find(address), it == reference.end() ? nullptr : it->second);
        }
        ASSERT_EQ(table.size(), reference.size());
    }
    // The final sweep covers the whole window, including addresses that are not bound, where the
    // table must return null.
    for (std::uint32_t i = 0; i < 4096; i++) {
        const std::uint32_t address = 0x80000000u + i * 4;
        const auto it = reference.find(address);
        ASSERT_EQ(table.find(address), it == reference.end() ? nullptr : it->second) << std::hex << address;
    }
}

TEST(FunctionLookupTable, BindingNothingRemovesTheAddress) {
    plixo::FunctionLookupTable table;
    table.assign(0, stub<1>); // address 0 is an ordinary key
    table.assign(0x80000400, stub<2>);
    table.assign(0x80000400, nullptr);
    EXPECT_EQ(table.find(0x80000400), nullptr);
    EXPECT_EQ(table.find(0), stub<1>);
    EXPECT_EQ(table.size(), 1u);
    table.clear();
    EXPECT_EQ(table.find(0), nullptr);
    EXPECT_EQ(table.size(), 0u);
}

class GetFunction : public overlays_test::DeathTest {};

TEST_F(GetFunction, AMissPrintsTheAddressAndExitsWithStatusOne) {
    EXPECT_EXIT(plixo::get_function(0x80001234), ::testing::ExitedWithCode(1),
                exactly("Failed to find function at 0x80001234\n"));
    // `EXPECT_EXIT` runs its statement in a child process, so these bindings never reach the test
    // process and need no clean-up there.
    EXPECT_EXIT(
        {
            plixo::overlays::bind_function_vram(0x80246000, stub<5>);
            plixo::overlays::bind_function_vram(0x80246000, nullptr);
            plixo::get_function(0x80246000);
        },
        ::testing::ExitedWithCode(1), exactly("Failed to find function at 0x80246000\n"));
}

TEST_F(GetFunction, FindsWhatIsBoundAtExactlyThatAddress) {
    plixo::overlays::bind_function_vram(0x81000010, stub<5>);
    EXPECT_EQ(plixo::get_function(0x81000010), stub<5>);
    plixo::overlays::bind_function_vram(0x81000010, stub<6>);
    EXPECT_EQ(plixo::get_function(0x81000010), stub<6>);
    // The next word after a bound address is a miss: lookup takes the exact address and does not
    // search for a function that contains it.
    EXPECT_EXIT(plixo::get_function(0x81000014), ::testing::ExitedWithCode(1),
                exactly("Failed to find function at 0x81000014\n"));
    plixo::overlays::bind_function_vram(0x81000010, nullptr);
}

} // namespace
