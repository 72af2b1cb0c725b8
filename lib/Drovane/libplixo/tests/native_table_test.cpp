#include "plixo/native_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "N64Plixo/function_name_sets.h"
#include "plixo/eep.h"
#include "plixo/pi.h"
#include "plixo/rdram.h"
#include "test_support/exact_output.h"

namespace plixo {
namespace {

plixo_func* row_native(std::string_view name) {
    for (const NativeFunctionRow& row : native_function_table) {
        if (row.name == name) {
            return row.func;
        }
    }
    // ADD_FAILURE marks the test failed but does not leave the function, so the null below still
    // reaches the caller, where a comparison with the expected native fails as well.
    ADD_FAILURE() << "no row " << name;
    return nullptr;
}

// The first kLibraryNativeFunctionCount rows form the library part; with 72 rows in all and the 13
// game names listed at the end, that part holds 59. Adding or removing a native means changing the
// size here, and for a game row also the list.
TEST(NativeTable, LibraryRowsSortedThenTheGamesOwnInTheirOrder) {
    ASSERT_EQ(native_function_table.size(), 72u);
    std::set<std::string_view> names;
    for (const NativeFunctionRow& row : native_function_table) {
        ASSERT_NE(row.name, nullptr);
        EXPECT_NE(row.func, nullptr) << row.name;
        EXPECT_TRUE(names.insert(row.name).second) << "duplicate " << row.name;
    }
    EXPECT_STREQ(native_function_table.front().name, "__osDisableInt");
    EXPECT_STREQ(native_function_table[kLibraryNativeFunctionCount - 1].name, "osWritebackDCacheAll");
    for (std::size_t i = 1; i < kLibraryNativeFunctionCount; i++) {
        EXPECT_LT(std::strcmp(native_function_table[i - 1].name, native_function_table[i].name), 0)
            << native_function_table[i - 1].name << " before " << native_function_table[i].name;
    }
    // The library rows are exactly the console-library functions the translator leaves to
    // the runtime; the game's own rows are not among them.
    for (std::size_t i = 0; i < native_function_table.size(); i++) {
        // Both sides are booleans, so this fails in either direction: a library row missing from
        // the set, or a game row that is in it.
        EXPECT_EQ(N64Plixo::native_function_names.contains(native_function_table[i].name),
                  i < kLibraryNativeFunctionCount)
            << native_function_table[i].name;
    }

    std::vector<std::string_view> game_rows;
    for (std::size_t i = kLibraryNativeFunctionCount; i < native_function_table.size(); i++) {
        game_rows.push_back(native_function_table[i].name);
    }
    EXPECT_THAT(game_rows, ::testing::ElementsAre("__osContRamRead", "__osContRamWrite", "__osPfsGetStatus", "osMapTLB",
                                                  "osUnmapTLBAll", "qx_osVirtualToPhysical", "func_80031C4C",
                                                  "func_80048F38", "func_80049224", "func_80049388", "func_80049554",
                                                  "func_8004960C", "func_80049950"));
}

// The PI and EEPROM natives, with their argument decoding, save-type checks and fatal exits,
// have their own suites (pi_test.cpp, eep_test.cpp); here only that the rows bind them.
TEST(NativeTable, PiAndEepromRowsAreTheirNatives) {
    const std::pair<const char*, plixo_func*> rows[] = {
        {"osCartRomInit", osCartRomInit_plixo},         {"osCreatePiManager", osCreatePiManager_plixo},
        {"osEPiStartDma", osEPiStartDma_plixo},         {"osEPiRawStartDma", osEPiRawStartDma_plixo},
        {"osEepromProbe", osEepromProbe_plixo},         {"osEepromWrite", osEepromWrite_plixo},
        {"osEepromLongWrite", osEepromLongWrite_plixo}, {"osEepromRead", osEepromRead_plixo},
        {"osEepromLongRead", osEepromLongRead_plixo},
    };
    for (const auto& [name, native] : rows) {
        EXPECT_EQ(row_native(name), native) << name;
    }
}

// Stand-ins for the game glue's TLB natives.
void fake_map_tlb(std::uint8_t*, plixo_context* ctx) {
    ctx->r8 = 0x3A9;
}
void fake_virtual_to_physical(std::uint8_t*, plixo_context* ctx) {
    // 0xA0001234 masked with 0x1FFFFFFF gives 0x1234, the value the forwarding test expects in r2.
    ctx->r2 = static_cast<std::uint32_t>(ctx->r4) & 0x1FFFFFFFu;
}

class NativeTableTlb : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        plixo_context_init(&ctx_);
    }
    // The installed natives outlive a fixture object, so they are cleared; the death test below
    // relies on finding none.
    void TearDown() override { set_tlb_natives(nullptr, nullptr); }

    plixo_context ctx_{};
};

TEST_F(NativeTableTlb, RowsForwardToTheInstalledNatives) {
    set_tlb_natives(fake_map_tlb, fake_virtual_to_physical);
    row_native("osMapTLB")(nullptr, &ctx_);
    EXPECT_EQ(ctx_.r8, 0x3A9u);
    ctx_.r4 = sign_extend_32(0xA0001234);
    row_native("qx_osVirtualToPhysical")(nullptr, &ctx_);
    EXPECT_EQ(ctx_.r2, 0x1234u);
}

TEST_F(NativeTableTlb, CallingARowBeforeTheGlueInstalledItEndsTheProgram) {
    // The statement runs in a child process, so the exit does not end the test run. The pattern
    // accepts any digits for the position in the source.
    EXPECT_EXIT(row_native("osMapTLB")(nullptr, &ctx_), testing::ExitedWithCode(1),
                test_support::matches_whole("The game called osMapTLB before the TLB emulation was installed; the "
                                            "program cannot go on\\.\n"
                                            "Exiting with exit status '1'\\. Function osMapTLB_plixo, at file "
                                            "lib/Drovane/libplixo/src/native_table:[0-9]+\n"));
    EXPECT_EXIT(row_native("qx_osVirtualToPhysical")(nullptr, &ctx_), testing::ExitedWithCode(1),
                testing::HasSubstr("Function qx_osVirtualToPhysical_plixo, at file "
                                   "lib/Drovane/libplixo/src/native_table:"));
}

} // namespace
} // namespace plixo
