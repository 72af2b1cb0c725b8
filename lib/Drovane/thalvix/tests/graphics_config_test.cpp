/*
 * Checks the stored graphics configuration and the names given to graphics APIs. A store replaces
 * the shared configuration and also queues an update action; a read hands back a copy, which has
 * to be whole even while another thread is storing. Callback tables, configuration and action
 * queue are shared by the process, so the fixture puts them back after each test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "event_threads_internal.h"
#include "gfx_actions.h"
#include "thalvix/callbacks.h"
#include "thalvix/graphics_config.h"

namespace {

using thalvix::renderer::GraphicsApi;
using thalvix::renderer::GraphicsConfig;

class GraphicsConfigStore : public ::testing::Test {
protected:
    void TearDown() override {
        thalvix::set_callback_tables({}, {}, {}, {}, {}, {}, {}, {});
        // A store queues an update itself, so the graphics state is reset after it and not before.
        thalvix::renderer::store_graphics_config(GraphicsConfig{});
        thalvix::detail::reset_gfx_state();
    }

    static int queued_updates() {
        int updates = 0;
        thalvix::GfxAction action;
        // Counting empties the queue: actions of other kinds are dropped, and a second call would
        // start from nothing.
        while (thalvix::detail::gfx_action_queue().try_dequeue(action)) {
            updates += std::holds_alternative<thalvix::UpdateConfigAction>(action) ? 1 : 0;
        }
        return updates;
    }
};

TEST_F(GraphicsConfigStore, ApiNamesWithoutAndWithTheApplicationsNames) {
    EXPECT_EQ(thalvix::renderer::graphics_api_name(GraphicsApi::Auto), "Auto");
    EXPECT_EQ(thalvix::renderer::graphics_api_name(GraphicsApi::D3D12), "D3D12");
    EXPECT_EQ(thalvix::renderer::graphics_api_name(GraphicsApi::Vulkan), "Vulkan");
    EXPECT_EQ(thalvix::renderer::graphics_api_name(GraphicsApi::Metal), "Metal");
    EXPECT_EQ(thalvix::renderer::graphics_api_name(static_cast<GraphicsApi>(7)), "[Unknown graphics API]");

    thalvix::renderer::RendererCallbacks renderer;
    // Once set, the callback decides the name, even for the value 7 that the built-in names do not
    // cover.
    renderer.api_display_name = [](std::string& out, GraphicsApi api) {
        out = "API " + std::to_string(static_cast<unsigned>(api));
    };
    thalvix::set_callback_tables({}, renderer, {}, {}, {}, {}, {}, {});
    EXPECT_EQ(thalvix::renderer::graphics_api_name(static_cast<GraphicsApi>(7)), "API 7");
}

TEST_F(GraphicsConfigStore, EachStorePostsOneUpdateAndReadsGiveCopies) {
    thalvix::detail::reset_gfx_state();
    EXPECT_EQ(thalvix::renderer::current_graphics_config(), GraphicsConfig{});

    GraphicsConfig config;
    config.api_option = GraphicsApi::Vulkan;
    config.rr_manual_value = 120;
    thalvix::renderer::store_graphics_config(config);
    config.rr_manual_value = 144;
    thalvix::renderer::store_graphics_config(config);
    EXPECT_EQ(queued_updates(), 2);

    GraphicsConfig copy = thalvix::renderer::current_graphics_config();
    EXPECT_EQ(copy, config);
    copy.rr_manual_value = 1;
    EXPECT_EQ(thalvix::renderer::current_graphics_config().rr_manual_value, 144u);
}

TEST_F(GraphicsConfigStore, ReadersNeverSeeAHalfStoredConfiguration) {
    // Two configurations whose every field differs; a torn read would mix them.
    GraphicsConfig a;
    a.ds_option = 1;
    a.rr_manual_value = 1;
    GraphicsConfig b;
    b.developer_mode = true;
    b.ds_option = 2;
    b.rr_manual_value = 2;
    // Stored before either side starts looping, since a reader that still saw the default
    // configuration would count it as torn.
    thalvix::renderer::store_graphics_config(a);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; i++) {
            // Even steps store b and odd ones a, so each store changes the configuration.
            thalvix::renderer::store_graphics_config(i % 2 ? a : b);
        }
        done = true;
    });
    int torn = 0;
    while (!done) {
        const GraphicsConfig seen = thalvix::renderer::current_graphics_config();
        torn += (seen == a || seen == b) ? 0 : 1;
    }
    writer.join();
    EXPECT_EQ(torn, 0);
}

} // namespace
