/*
 * Drives the debug menu's warp and time handlers directly, with hand-built change events, and
 * checks what each leaves in the process-wide debug_menu_state. The fixture's Refresh() runs
 * before the handlers so that Marked() then reports just the variables of "debug_model" they
 * touched. The warp table here has one area with one scene, so 0 is the one index a handler
 * accepts, and the tests cover that index, the ones around it and an area index that is already
 * stale.
 */
#include "config_models_fixture.h"

namespace {

using namespace menus_test;

// The event has no target element, so it suits handlers that read nothing but its parameters.
Rml::Event ValueEvent(const Rml::Dictionary& parameters) {
    return Rml::Event(nullptr, Rml::EventId::Change, "change", parameters, false);
}

TEST(DebugWarps, StartWithTheOnePlaceholderPlace) {
    const DebugMenuState state;
    EXPECT_EQ(state.area_names, std::vector<std::string>{"Pellona"});
    EXPECT_EQ(state.scene_names, std::vector<std::string>{"(no warps)"});
    EXPECT_EQ(state.entrance_names, std::vector<std::string>{"(none)"});
    EXPECT_EQ(state.area_index, 0);
    EXPECT_EQ(state.scene_index, 0);
    EXPECT_EQ(state.entrance_index, 0);
    EXPECT_EQ(state.debug_time_day, 1);
    EXPECT_EQ(state.debug_time_hour, 12);
    EXPECT_EQ(state.debug_time_minute, 0);
    EXPECT_FALSE(state.debug_enabled);
    EXPECT_FALSE(state.debug_model_handle);
    // The process-wide record was built the same way before anything ran.
    EXPECT_EQ(debug_menu_state.area_names, state.area_names);
}

using DebugWarpsModel = ConfigModelsTest;

TEST_F(DebugWarpsModel, AreaAndSceneChangesResetTheIndicesBelowThem) {
    struct Case {
        const char* name;
        void (*handler)(const std::string&, Rml::Event&);
        Rml::Dictionary parameters;
        std::set<std::string> marks;
    };
    // A number 0, a missing value and the text "0" all select index 0. An area change marks both
    // levels below it, a scene change just the entrance level.
    const Case cases[] = {
        {"area 0",
         area_index_changed,
         {{"value", 0}},
         {"scene_index", "entrance_index", "scene_names", "entrance_names"}},
        {"area without value",
         area_index_changed,
         {},
         {"scene_index", "entrance_index", "scene_names", "entrance_names"}},
        {"scene 0", scene_index_changed, {{"value", "0"}}, {"entrance_index", "entrance_names"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        debug_menu_state.scene_index = 0;
        // Entrance 3 and the emptied lists make the reset visible: a handler that did nothing
        // would leave them as they are.
        debug_menu_state.entrance_index = 3;
        debug_menu_state.scene_names.clear();
        debug_menu_state.entrance_names.clear();
        Refresh();
        Rml::Event event = ValueEvent(c.parameters);
        c.handler("", event);
        EXPECT_EQ(debug_menu_state.area_index, 0);
        EXPECT_EQ(debug_menu_state.entrance_index, 0);
        EXPECT_EQ(debug_menu_state.entrance_names, std::vector<std::string>{"(none)"});
        EXPECT_EQ(Marked(), (std::map<std::string, std::set<std::string>>{{"debug_model", c.marks}}));
    }
}

TEST_F(DebugWarpsModel, IndicesOutsideTheTableAreIgnored) {
    const DebugMenuState before = debug_menu_state;
    // With one place in the table, 1 is the first index past the end and -1 the last before the
    // start.
    for (const Rml::Variant& bad : {Rml::Variant(1), Rml::Variant(-1), Rml::Variant(1000), Rml::Variant("x1")}) {
        SCOPED_TRACE(bad.Get<std::string>());
        Refresh();
        for (auto* handler : {area_index_changed, scene_index_changed}) {
            // Set again for each handler, since an accepted index would put it back to 0.
            debug_menu_state.entrance_index = 2;
            Rml::Event event = ValueEvent({{"value", bad}});
            handler("", event);
            // "x1" is no number and reads as 0, which names the one place.
            if (bad == Rml::Variant("x1"))
                continue;
            EXPECT_EQ(debug_menu_state.entrance_index, 2);
            EXPECT_EQ(debug_menu_state.area_index, before.area_index);
            EXPECT_EQ(debug_menu_state.scene_index, before.scene_index);
            EXPECT_EQ(debug_menu_state.scene_names, before.scene_names);
        }
        if (bad != Rml::Variant("x1")) {
            EXPECT_TRUE(Marked().empty());
        }
    }
    // An area index that went stale leaves the lists empty rather than reading past the table.
    debug_menu_state.area_index = 7;
    // Area 7 is still set when the scene handler runs below, so even the valid scene index 0 has
    // no area to look in.
    rebuild_warp_lists();
    EXPECT_TRUE(debug_menu_state.scene_names.empty());
    EXPECT_TRUE(debug_menu_state.entrance_names.empty());
    Rml::Event event = ValueEvent({{"value", 0}});
    EXPECT_NO_THROW(scene_index_changed("", event));
}

TEST_F(DebugWarpsModel, WarpAndTimeChangeNothingInThisGame) {
    // Cut to 8 bits, 300 would become 44, so finding 300 afterwards shows that the stored hour was
    // not narrowed.
    debug_menu_state.debug_time_hour = 300; // passed on as 8 bits
    const DebugMenuState before = debug_menu_state;
    Refresh();
    Rml::Event event = ValueEvent({{"value", 5}});
    do_warp("", event);
    set_time("", event);
    EXPECT_EQ(debug_menu_state.area_names, before.area_names);
    EXPECT_EQ(debug_menu_state.entrance_index, before.entrance_index);
    EXPECT_EQ(debug_menu_state.debug_time_hour, 300);
    EXPECT_TRUE(Marked().empty());
}

} // namespace
