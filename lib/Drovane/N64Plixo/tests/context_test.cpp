/*
 * Checks the bookkeeping of Context: its default flags, its reset by move assignment, and the
 * lists and name maps filled by its add methods. The add methods append to a list and record the
 * new index under a name, so the tests compare both sides. Tests that need dependencies start from
 * mod_with_dependencies.
 */
#include <N64Plixo/context.h>
#include <N64Plixo/generator.h>

#include <gtest/gtest.h>

#include <type_traits>

namespace N64Plixo {
namespace {

// Checked at compile time: a Generator can be deleted through a base pointer, and only derived
// classes can be instantiated.
static_assert(std::has_virtual_destructor_v<Generator>);
static_assert(std::is_abstract_v<Generator>);

// Builds a context with dependencies dep0, dep1 and so on. The vectors of event and import maps
// are indexed by dependency, so each dependency needs its own empty map in both of them.
Context mod_with_dependencies(std::size_t count) {
    Context context;
    for (std::size_t i = 0; i < count; ++i) {
        context.dependencies.push_back("dep" + std::to_string(i));
        context.dependencies_by_name[context.dependencies.back()] = i;
        context.dependency_events_by_name.emplace_back();
        context.dependency_imports_by_name.emplace_back();
    }
    return context;
}

// A fresh context is empty and has its other flags off. A default Reloc refers to no symbol,
// marked by no_symbol rather than by index 0, which could be a real symbol.
TEST(Context, DefaultsSkipReferenceChecksOnly) {
    const Context context;
    EXPECT_TRUE(context.skip_reference_symbol_checks);
    EXPECT_FALSE(context.references_relocatable);
    EXPECT_FALSE(context.all_calls_by_lookup);
    EXPECT_FALSE(context.trace_mode);
    EXPECT_TRUE(context.sections.empty());
    EXPECT_TRUE(context.functions.empty());
    EXPECT_TRUE(context.functions_by_vram.empty());
    EXPECT_TRUE(context.rom.empty());
    EXPECT_EQ(Reloc{}.symbol_index, no_symbol);
}

TEST(Context, MoveAssigningAFreshContextResetsEverything) {
    Context context = mod_with_dependencies(1);
    Function function;
    function.vram = 0x80001000;
    function.name = "f";
    context.functions.push_back(function);
    // Both flags are set to the opposite of their defaults, so one that survives the assignment
    // shows up below.
    context.functions_by_vram[0x80001000].push_back(0);
    context.skip_reference_symbol_checks = false;
    context.references_relocatable = true;
    context.add_event("evt");

    context = Context{};
    EXPECT_TRUE(context.functions.empty());
    EXPECT_TRUE(context.functions_by_vram.empty());
    EXPECT_TRUE(context.dependencies.empty());
    EXPECT_TRUE(context.event_symbols.empty());
    EXPECT_TRUE(context.symbols_by_name.empty());
    EXPECT_TRUE(context.skip_reference_symbol_checks);
    EXPECT_FALSE(context.references_relocatable);
}

// Event indices run through one list shared by all dependencies. Adding on_frame twice for
// dependency 0 returns index 0 both times, while the same name for dependency 1 becomes a new
// entry with index 1.
TEST(Context, DependencyEventsAreAddedOncePerDependencyAndName) {
    Context context = mod_with_dependencies(2);
    // 99 is an index none of the calls can return here, so an output left unwritten would fail the
    // checks.
    std::size_t first = 99, again = 99, other_dep = 99;
    ASSERT_TRUE(context.add_dependency_event("on_frame", 0, first));
    ASSERT_TRUE(context.add_dependency_event("on_frame", 0, again));
    ASSERT_TRUE(context.add_dependency_event("on_frame", 1, other_dep));
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(again, 0u);
    EXPECT_EQ(other_dep, 1u);
    ASSERT_EQ(context.dependency_events.size(), 2u);
    EXPECT_EQ(context.dependency_events[1].dependency_index, 1u);
    EXPECT_EQ(context.dependency_events[1].event_name, "on_frame");
    EXPECT_EQ(context.dependency_events_by_name[0].at("on_frame"), 0u);
}

// With two dependencies the valid indices are 0 and 1, so 2 is the first one refused. A refused
// add returns false, leaves the output index at 7 and appends nothing.
TEST(Context, AddsToMissingDependencyAreRefusedWithoutChange) {
    Context context = mod_with_dependencies(2);
    std::size_t index = 7;
    EXPECT_FALSE(context.add_dependency_event("evt", 2, index));
    EXPECT_EQ(index, 7u);
    EXPECT_TRUE(context.dependency_events.empty());

    EXPECT_FALSE(context.add_import("func", 2));
    EXPECT_TRUE(context.import_symbols.empty());
}

// Unlike dependency events, imports are not merged: adding func twice gives two entries, and the
// name map moves on to the second, index 1.
TEST(Context, ImportsPointAtTheLatestImportOfAName) {
    Context context = mod_with_dependencies(1);
    ASSERT_TRUE(context.add_import("func", 0));
    ASSERT_TRUE(context.add_import("func", 0));
    ASSERT_EQ(context.import_symbols.size(), 2u);
    const ImportSymbol& import = context.import_symbols[1];
    EXPECT_EQ(import.name, "func");
    EXPECT_EQ(import.section_index, import_section);
    EXPECT_EQ(import.section_offset, 0u);
    EXPECT_TRUE(import.is_function);
    EXPECT_EQ(import.dependency_index, 0u);
    EXPECT_EQ(context.dependency_imports_by_name[0].at("func"), 1u);
}

// An event is stored in event_symbols and also entered in symbols_by_name. There its symbol_index
// is the position in event_symbols, and event_section marks which list that index belongs to.
TEST(Context, EventsAndCallbacks) {
    Context context;
    context.add_event("first");
    context.add_event("second");
    ASSERT_EQ(context.event_symbols.size(), 2u);
    EXPECT_EQ(context.event_symbols[1].name, "second");
    EXPECT_EQ(context.event_symbols[1].section_index, event_section);
    EXPECT_TRUE(context.event_symbols[1].is_function);
    EXPECT_EQ(context.symbols_by_name.at("second").section_index, event_section);
    EXPECT_EQ(context.symbols_by_name.at("second").symbol_index, 1u);

    // The dependency event index comes first and the function index second. The context holds
    // neither events of dependencies nor functions here, so the numbers are stored as given.
    EXPECT_TRUE(context.add_callback(3, 5));
    ASSERT_EQ(context.callbacks.size(), 1u);
    EXPECT_EQ(context.callbacks[0].function_index, 5u);
    EXPECT_EQ(context.callbacks[0].dependency_event_index, 3u);
}

} // namespace
} // namespace N64Plixo
