/*
 * Checks how events raised by guest code reach the callbacks that mods registered for them. The
 * event table belongs to the process: a test sizes it first, then adds callbacks under an event
 * index and a mod index, sorts them if the mod order matters, and triggers an event. The callbacks
 * write to a shared journal, which shows who ran, in what order and with which registers. The last
 * test also follows event names from the mods' own lists to indexes in that table.
 */
#include "plixo/mod_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mod_code_test_support.h"
#include "plixo/export_registry.h"
#include "test_support/exact_output.h"

namespace {

using namespace plixo::mods;
using mod_code_test::GuestMemory;
using mod_code_test::journal;
using mod_code_test::note_mod;

// Table and journal are shared by the whole process, so both are emptied before a test, and the
// table again afterwards so that no callback stays registered.
class ModEvents : public ::testing::Test {
protected:
    ModEvents() {
        // In this style the child process of a death test starts the test program afresh, which
        // avoids forking while other threads may be running.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        clear_event_table();
        journal.clear();
    }
    ~ModEvents() override { clear_event_table(); }

    GuestMemory guest_;
};

TEST_F(ModEvents, CallbacksRunInModOrderWhateverOrderTheyWereAddedIn) {
    ModContext context;
    mod_code_test::open_mods(context, {"a", "b"});
    resize_event_table(1);
    // The second argument is the mod's index. b is added first on purpose, so without the sort the
    // journal would read b, a.
    add_event_callback(0, 1, &note_mod<'b'>);
    add_event_callback(0, 0, &note_mod<'a'>);
    sort_event_callbacks(context);
    plixo_trigger_event(guest_.rdram(), &guest_.ctx, 0);
    EXPECT_EQ(journal, (std::vector<std::string>{"a", "b"}));
}

// Notes r2 as it finds it and then changes both a register and a byte of guest memory, so a test
// can tell which of the two changes lasts.
void change_result(std::uint8_t* rdram, plixo_context* ctx) {
    journal.push_back("v0 " + std::to_string(ctx->r2));
    ctx->r2 = 99;
    rdram[0x200] = 0x33;
}

// Had the first callback's 99 leaked, the second entry would read "v0 99". Guest memory is shared,
// so the byte written there remains.
TEST_F(ModEvents, EveryCallbackStartsFromTheRaisingRegistersAndNoneChangesThem) {
    resize_event_table(1);
    add_event_callback(0, 0, &change_result);
    add_event_callback(0, 0, &change_result);
    guest_.ctx.r2 = 5;
    plixo_trigger_event(guest_.rdram(), &guest_.ctx, 0);
    EXPECT_EQ(journal, (std::vector<std::string>{"v0 5", "v0 5"}));
    EXPECT_EQ(guest_.ctx.r2, 5u);
    EXPECT_EQ(guest_.rdram()[0x200], 0x33) << "memory writes stay";
}

TEST_F(ModEvents, AnIndexBeyondTheTableEndsTheProgramWithBothMessages) {
    resize_event_table(5);
    // The statement runs in a child process, and only its error stream is compared. Ordinary
    // output is therefore sent there first, so that both messages can be matched. With five events
    // the valid indexes are 0 to 4, which makes 5 the first bad one.
    EXPECT_EXIT(
        {
            mod_code_test::print_output_on_error_stream();
            plixo_trigger_event(guest_.rdram(), &guest_.ctx, 5);
        },
        testing::ExitedWithCode(1),
        test_support::matches_whole("Event 5 triggered, but only 5 events have been registered!\n"
                                    "Encountered an error with loaded mods: event index out of bounds\n"
                                    "Exiting with exit status '1'\\. Function plixo_trigger_event, at file "
                                    "lib/Drovane/libplixo/src/mod_events:[0-9]+\n"));
}

// Records r4 as the callback receives it; the value comes from whoever raised the event.
void note_index(std::uint8_t*, plixo_context* ctx) {
    journal.push_back(std::to_string(ctx->r4));
}

TEST_F(ModEvents, ModsOwnConsecutiveBlocksOfGlobalIndexesInLoadOrder) {
    ModContext context;
    std::vector<ModHandle> mods;
    mods.push_back(mod_code_test::make_mod(context, "first"));
    mods.push_back(mod_code_test::make_mod(context, "second"));
    const std::vector<std::vector<std::string>> events = {{"opened", "closed"}, {"spawned", "hit", "gone"}};
    // Each mod's block starts where the previous one ended, after the game's own events.
    std::size_t next = plixo::overlays::base_event_count();
    // Names are added before populate_events, and the count is read after it. Each mod's code gets
    // the start of its block: 0 for the first mod with two events, 2 for the second with three.
    for (std::size_t m = 0; m < mods.size(); ++m) {
        for (const std::string& name : events[m]) {
            mods[m].translator_context->add_event(name);
        }
        mods[m].populate_events();
        mods[m].code_handle = mod_code_test::translate(*mods[m].translator_context, static_cast<std::uint32_t>(next));
        next += mods[m].num_events();
    }
    // Holds because the test program has no base events of its own, so 0 + 2 + 3 gives 5.
    ASSERT_EQ(next, 5u);

    resize_event_table(next);
    std::vector<std::size_t> indexes;
    for (std::size_t m = 0; m < mods.size(); ++m) {
        for (const std::string& name : events[m]) {
            std::size_t index = 0;
            // Turns a mod's own event name into a table index, for example "spawned" into 2, the
            // first index of the second mod.
            ASSERT_TRUE(mods[m].get_global_event_index(name, index)) << name;
            indexes.push_back(index);
            add_event_callback(index, m, &note_index);
        }
    }
    EXPECT_EQ(indexes, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
    std::size_t unused = 0;
    EXPECT_FALSE(mods[0].get_global_event_index("spawned", unused)) << "another mod's event";

    // Event 4 is "gone", the last of the second mod. One journal entry shows that the callbacks of
    // the other four events stayed quiet.
    guest_.ctx.r4 = 4;
    plixo_trigger_event(guest_.rdram(), &guest_.ctx, 4);
    EXPECT_EQ(journal, (std::vector<std::string>{"4"}));
}

} // namespace
