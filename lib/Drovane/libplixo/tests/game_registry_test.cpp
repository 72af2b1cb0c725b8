/*
 * Covers two pieces of process-wide state: the list of known games, looked up by id, and the
 * current save type, which decides which kinds of save memory may be accessed. Neither is local to
 * a test, so the first test uses an id of its own and the second puts the save type back to
 * `None`.
 */
#include "plixo/game_registry.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "plixo/save_type.h"

namespace {

void boot_stub(std::uint8_t*, plixo_context*) {}

TEST(GameRegistryTest, FirstRegistrationOfAnIdWins) {
    plixo::GameEntry first;
    first.game_id = "registry.first_wins";
    first.rom_hash = 0x1234;
    first.internal_name = "FIRST";
    first.save_type = plixo::SaveType::Sram;
    first.entrypoint_vram = 0xFFFFFFFF80031000ull;
    first.entrypoint = boot_stub;
    EXPECT_TRUE(plixo::register_game_entry(first));

    // Starts as a copy, so both entries share the id and the fields changed below show which of
    // them was kept.
    plixo::GameEntry second = first;
    second.rom_hash = 0x5678;
    second.internal_name = "SECOND";
    // Returns true although the entry is not stored, so the result does not tell a caller whether
    // its data replaced anything.
    EXPECT_TRUE(plixo::register_game_entry(second));

    const auto found = plixo::find_game_entry("registry.first_wins");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->rom_hash, 0x1234u);
    EXPECT_EQ(found->internal_name, "FIRST");
    EXPECT_EQ(found->save_type, plixo::SaveType::Sram);
    EXPECT_EQ(found->entrypoint_vram, 0xFFFFFFFF80031000ull);
    EXPECT_EQ(found->entrypoint, &boot_stub);

    const auto all = plixo::registered_game_entries();
    // Counts entries with this id instead of checking the size of the list, which may also hold
    // entries registered elsewhere in the program.
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [](const plixo::GameEntry& e) { return e.game_id == "registry.first_wins"; }),
              1);
    EXPECT_FALSE(plixo::find_game_entry("registry.never_registered").has_value());
}

TEST(SaveTypeTest, AllowsTheAccessesOfTheCurrentSaveType) {
    struct Case {
        plixo::SaveType type;
        bool eeprom, sram, flash;
    };
    const Case cases[] = {
        {plixo::SaveType::None, false, false, false},    {plixo::SaveType::Eep4k, true, false, false},
        {plixo::SaveType::Eep16k, true, false, false},   {plixo::SaveType::Sram, false, true, false},
        {plixo::SaveType::Flashram, false, false, true}, {plixo::SaveType::AllowAll, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.type));
        plixo::set_save_type(c.type);
        EXPECT_EQ(plixo::get_save_type(), c.type);
        EXPECT_EQ(plixo::eeprom_allowed(), c.eeprom);
        EXPECT_EQ(plixo::sram_allowed(), c.sram);
        EXPECT_EQ(plixo::flashram_allowed(), c.flash);
    }
    plixo::set_save_type(plixo::SaveType::None);
}

} // namespace
