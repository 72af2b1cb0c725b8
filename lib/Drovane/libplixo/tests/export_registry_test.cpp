/*
 * Checks how guest export names are mapped to host functions, first on local `ExportRegistry`
 * objects and then through the free functions that work on one registry shared by the whole
 * process. A name is bound once and later registrations of it change nothing. Plain and
 * caller-aware functions sit in separate tables, and base events get numbers from a list that ends
 * at a null pointer. Exports given by address are resolved through a map or through the process's
 * patch sections, which must be registered beforehand. What goes into the shared registry outlasts
 * the test that put it there, so those tests use names of their own.
 */
#include "plixo/export_registry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "plixo/guest_heap.h"
#include "plixo/overlays.h"

namespace plixo::overlays {
namespace {

// The functions below are told apart by address; no test here calls them, so what they write to
// `r2` is not checked.
void first(std::uint8_t*, plixo_context* ctx) {
    ctx->r2 = 1;
}
void second(std::uint8_t*, plixo_context* ctx) {
    ctx->r2 = 2;
}
void caller_aware(std::uint8_t*, plixo_context* ctx, std::uint64_t caller) {
    ctx->r2 = caller;
}
void other_caller_aware(std::uint8_t*, plixo_context*, std::uint64_t) {}

TEST(ExportRegistry, FirstRegistrationOfANameWins) {
    ExportRegistry registry;
    registry.register_export("plixo_alloc", first);
    registry.register_export("plixo_alloc", second);
    EXPECT_EQ(registry.find_export("plixo_alloc"), first);

    registry.register_caller_aware_export("plixo_get_config_u32", caller_aware);
    // The first-wins rule is tested again here because caller-aware functions have their own table
    // and their own registration call. The repeat is dropped without an error.
    registry.register_caller_aware_export("plixo_get_config_u32", other_caller_aware);
    EXPECT_EQ(registry.find_caller_aware_export("plixo_get_config_u32"), caller_aware);
}

TEST(ExportRegistry, PlainAndCallerAwareNamesAreSeparateTables) {
    ExportRegistry registry;
    registry.register_caller_aware_export("plixo_get_config_u32", caller_aware);
    registry.register_export("plixo_free", first);
    EXPECT_EQ(registry.find_export("plixo_get_config_u32"), nullptr);
    EXPECT_EQ(registry.find_caller_aware_export("plixo_get_config_u32"), caller_aware);
    EXPECT_EQ(registry.find_caller_aware_export("plixo_free"), nullptr);
    // A name in both tables: each lookup answers from its own table (the mod loader tries
    // the plain one first).
    registry.register_export("plixo_get_config_u32", second);
    EXPECT_EQ(registry.find_export("plixo_get_config_u32"), second);
    EXPECT_EQ(registry.find_caller_aware_export("plixo_get_config_u32"), caller_aware);
}

TEST(ExportRegistry, NamesAreExactByteStrings) {
    ExportRegistry registry;
    registry.register_export("plixo_alloc", first);
    registry.register_export("Plixo_Alloc", second);
    EXPECT_EQ(registry.find_export("plixo_alloc"), first);
    EXPECT_EQ(registry.find_export("Plixo_Alloc"), second);
    EXPECT_EQ(registry.find_export("PLIXO_ALLOC"), nullptr);
    EXPECT_EQ(registry.find_export("plixo_alloc "), nullptr);
    EXPECT_EQ(registry.find_export(""), nullptr);
    // Names are copied in: the caller's buffer may go away.
    {
        std::string name = "plixoui_context_create";
        registry.register_export(name, first);
        name.assign("something else");
    }
    EXPECT_EQ(registry.find_export("plixoui_context_create"), first);
}

TEST(ExportRegistry, BaseEventsAreNumberedByListPosition) {
    ExportRegistry registry;
    EXPECT_EQ(registry.base_event_count(), 0u);
    EXPECT_EQ(registry.base_event_index_of("a"), kNoBaseEvent);
    // The "no such event" value has all 64 bits set, so it cannot be mistaken for the index 0 that
    // the first event gets.
    EXPECT_EQ(kNoBaseEvent, ~std::uint64_t{0});

    // "a" is at positions 0 and 2: it keeps index 0 and is counted once, giving a count of 2. The
    // null pointer ends the list, so the name behind it is never read.
    const char* const events[] = {"a", "b", "a", nullptr, "after the end"};
    registry.register_base_events(events);
    EXPECT_EQ(registry.base_event_index_of("a"), 0u);
    EXPECT_EQ(registry.base_event_index_of("b"), 1u);
    EXPECT_EQ(registry.base_event_index_of("after the end"), kNoBaseEvent);
    EXPECT_EQ(registry.base_event_index_of("A"), kNoBaseEvent);
    EXPECT_EQ(registry.base_event_count(), 2u);

    // A list that ends at once adds nothing, and it does not clear the events registered before it
    // either.
    const char* const none[] = {nullptr};
    registry.register_base_events(none);
    EXPECT_EQ(registry.base_event_count(), 2u);
}

TEST(ExportRegistry, PatchFunctionsAreRegisteredByAddress) {
    ExportRegistry registry;
    registry.register_export("taken", second);
    const std::unordered_map<std::uint32_t, plixo_func*> functions = {{0x80801000, first}, {0x80801040, second}};
    // Walked in order: "patch_a" and "patch_b" are bound, "missing" has an address that is not a
    // key of the map and is skipped with a warning, "taken" keeps the function it had, the second
    // "patch_a" is ignored, and the null name stops the walk before "after".
    const PatchExport list[] = {
        {"patch_a", 0x80801000}, {"patch_b", 0x80801040}, {"missing", 0x80801020}, {"taken", 0x80801000},
        {"patch_a", 0x80801040}, {nullptr, 0x80801000},   {"after", 0x80801000},
    };
    testing::internal::CaptureStderr();
    registry.register_exports_at_addresses(list, functions);
    // The whole output is compared, so this also shows that the two repeated names, "taken" and
    // "patch_a", are passed over without a warning.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[WARN] Export missing names 0x80801020, which is no patch function; not registered\n");
    EXPECT_EQ(registry.find_export("patch_a"), first);
    EXPECT_EQ(registry.find_export("patch_b"), second);
    EXPECT_EQ(registry.find_export("missing"), nullptr);
    EXPECT_EQ(registry.find_export("taken"), second);
    EXPECT_EQ(registry.find_export("after"), nullptr);
}

TEST(ExportRegistry, BaseExportsComeFromTheProcessPatchSections) {
    // The process registry keeps pointers to its tables for good, as it does for the game's.
    static const SectionFunctionRecord funcs[] = {{first, 0x00, 0x10}, {second, 0x10, 0x10}};
    static SectionRecord patch{0x2000000, 0x80801000, 0x20, funcs, 2, nullptr, 0, 0};
    static const std::uint8_t data[4] = {};
    // The sections have to be in place before `register_base_exports`, which turns each address
    // into a function through them. The section starts at 0x80801000 and `second` lies 0x10 bytes
    // into it, so 0x80801010 resolves to `second`.
    process_registry().register_patches(data, sizeof data, &patch, 1);
    const PatchExport list[] = {{"base_export_second", 0x80801010}, {"base_export_first", 0x80801000}, {nullptr, 0}};
    register_base_exports(list);
    EXPECT_EQ(find_export("base_export_first"), first);
    EXPECT_EQ(find_export("base_export_second"), second);
    process_registry().register_patches(nullptr, 0, nullptr, 0); // leave no patches for other tests
}

TEST(ExportRegistry, TheProcessRegistryHoldsTheHeapExports) {
    register_heap_exports();
    register_heap_exports(); // a second start-up registration changes nothing
    // The heap's own function is remembered by pointer, so the later attempt to bind "plixo_alloc"
    // to `first` can be shown to leave it in place.
    plixo_func* alloc = find_export("plixo_alloc");
    ASSERT_NE(alloc, nullptr);
    EXPECT_NE(find_export("plixo_free"), nullptr);
    EXPECT_NE(find_export("plixo_free"), alloc);
    EXPECT_EQ(find_caller_aware_export("plixo_alloc"), nullptr);
    register_export("plixo_alloc", first);
    EXPECT_EQ(find_export("plixo_alloc"), alloc);

    // Nothing registers base events in this program, so mod events start at 0.
    EXPECT_EQ(base_event_count(), 0u);
    EXPECT_EQ(base_event_index_of("plixo_alloc"), kNoBaseEvent);

    register_caller_aware_export("registry_test_caller_aware", caller_aware);
    EXPECT_EQ(find_caller_aware_export("registry_test_caller_aware"), caller_aware);
    EXPECT_EQ(find_export("registry_test_caller_aware"), nullptr);
}

} // namespace
} // namespace plixo::overlays
