// Contexts used from several threads at once. Run under ThreadSanitizer as well.

#include "plixoui/ui_context.h"

#include "ui_test_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace plixoui;
using ContextThreads = plixoui_test::UiTest;

TEST_F(ContextThreads, ASecondOpenerWaitsUntilTheFirstCloses) {
    const ContextId id = register_context(nullptr);
    open_context(id);
    std::atomic<bool> second_has_it{false};
    std::thread second([&] {
        open_context(id);
        second_has_it = true;
        close_context(id);
    });
    // However long the second thread has been trying, it cannot have the context yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(second_has_it);
    close_context(id);
    second.join();
    EXPECT_TRUE(second_has_it);
}

// Lookups that never end the program, whatever state the context is in.
void look_up(ContextId id) {
    (void)context_captures_input(id);
    set_context_captures_mouse(id, true);
    (void)get_context_of_document(nullptr);
}

TEST_F(ContextThreads, OpenersLookupsAndDestructionTogetherNeverDeadlock) {
    std::vector<ContextId> shared;
    for (int i = 0; i < 3; ++i) {
        shared.push_back(register_context(nullptr));
    }

    std::atomic<bool> stop_lookups{false};
    std::vector<std::thread> lookups;
    for (int t = 0; t < 2; ++t) {
        lookups.emplace_back([&, t] {
            for (int i = 0; !stop_lookups; ++i) {
                look_up(shared[static_cast<std::size_t>(i + t) % shared.size()]);
            }
        });
    }

    // Openers share the contexts while another thread makes and destroys contexts of its own.
    std::vector<std::thread> openers;
    for (int t = 0; t < 3; ++t) {
        openers.emplace_back([&, t] {
            for (int i = 0; i < 150; ++i) {
                const ContextId id = shared[static_cast<std::size_t>(i + t) % shared.size()];
                open_context(id);
                look_up(id);
                Element* element = create_element(id, nullptr);
                create_style(id);
                apply_queued_updates(id);
                destroy_resource(id, element);
                close_context(id);
            }
        });
    }
    openers.emplace_back([&] {
        for (int i = 0; i < 50; ++i) {
            const ContextId own = register_context(nullptr);
            open_context(own);
            create_element(own, nullptr);
            close_context(own);
            destroy_context(own);
        }
    });
    for (std::thread& opener : openers) {
        opener.join();
    }

    // Shutdown while a thread holds a context and keeps looking contexts up before it closes.
    std::atomic<bool> holding{false};
    std::atomic<bool> shutdown_started{false};
    std::thread holder([&] {
        open_context(shared[0]);
        create_element(shared[0], nullptr);
        holding = true;
        while (!shutdown_started) {
            std::this_thread::yield();
        }
        for (int i = 0; i < 200; ++i) {
            look_up(shared[static_cast<std::size_t>(i) % shared.size()]);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        close_context(shared[0]);
    });
    while (!holding) {
        std::this_thread::yield();
    }
    shutdown_started = true;
    destroy_all_contexts();
    holder.join();
    stop_lookups = true;
    for (std::thread& lookup : lookups) {
        lookup.join();
    }
    EXPECT_FALSE(context_captures_input(shared[0]));
    EXPECT_EQ(register_context(nullptr), 0x00100000u);
}

} // namespace
