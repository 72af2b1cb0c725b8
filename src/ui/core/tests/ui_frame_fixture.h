/*
 * Scripts a whole UI session. SetUp installs the test clock, the error-box recorder and the menus
 * table, makes a mock device with a render target, and then starts the UI; TearDown stops the UI
 * before it removes what the UI was given. A test builds SDL events with the helpers, queues them
 * and calls frame(), which runs the hook once. The clock, the game status and the TestMenus values
 * are globals that outlive a test, so SetUp sets them anew. Time moves only when a test changes
 * test_time.
 */
#pragma once

// The UI as the renderer runs it, on the recording back end: started by the init hook, driven
// frame by frame through the frame hook with SDL events queued as the main thread queues them and
// a clock the test sets, and stopped by the shutdown hook. The menus' table is the test's: it
// names the launcher and configuration contexts the test makes.

#include "input/bindings.h"
#include "input/sdl_events.h"
#include "plixoui/error_message.h"
#include "plixoui/menu_controller.h"
#include "plixoui/ui_context.h"
#include "plixoui/ui_state.h"
#include "rml_replay.h"
#include "ui_test_fixture.h"
#include "ui_toolkit/core.h"
#include "vaelo/testing/mock_render_device.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace plixo::detail {
// The runtime's game status; the tests start and "un-start" the game through it.
std::atomic<std::int32_t>& game_status_word();
} // namespace plixo::detail

namespace plixoui_test {

inline void set_game_started(bool started) {
    plixo::detail::game_status_word().store(started ? 1 : 0);
}

// 100 ns units.
inline std::atomic<std::int64_t> test_time{0};
inline std::int64_t test_clock() {
    return test_time.load();
}
inline constexpr std::int64_t kSecond = 10000000;

// What the test's menus table answers and records.
struct TestMenus {
    static inline std::atomic<plixoui::ContextId> launcher{plixoui::kNoContext};
    static inline std::atomic<plixoui::ContextId> config{plixoui::kNoContext};
    static inline std::atomic<int> config_tab{-1};
    static inline std::atomic<int> refresh_requests{0};
    static inline std::atomic<bool> controller_active{false};

    // The lambdas capture nothing and read the statics when they are called, so a test can set
    // launcher or config after SetUp has installed the table and the next call sees it.
    static plixoui::Menus table() {
        plixoui::Menus menus;
        menus.get_launcher_context_id = [] { return launcher.load(); };
        menus.get_config_context_id = [] { return config.load(); };
        menus.get_background_input_mode = [] { return 0; };
        menus.get_debug_mode_enabled = [] { return false; };
        menus.set_controller_active = [](bool active) { controller_active = active; };
        menus.set_config_tab = [](int tab) { config_tab = tab; };
        menus.request_mod_menu_refresh = [](bool) { ++refresh_requests; };
        return menus;
    }
    // The statics carry over from one test to the next; without this a context id from a finished
    // test would be offered to the new UI.
    static void reset() {
        launcher = plixoui::kNoContext;
        config = plixoui::kNoContext;
        config_tab = -1;
        refresh_requests = 0;
        controller_active = false;
    }
};

// Records the key-downs that reach a document.
class KeyRecorder : public Rml::EventListener {
public:
    void ProcessEvent(Rml::Event& event) override { keys.push_back(event.GetParameter<int>("key_identifier", 0)); }
    // Hands over the keys and leaves the list empty, so each call covers only the key-downs since
    // the one before.
    std::vector<int> take() { return std::exchange(keys, {}); }
    std::vector<int> keys;
};

namespace events {
inline SDL_Event key_down(SDL_Keycode key, SDL_Scancode scancode) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.sym = key;
    event.key.keysym.scancode = scancode;
    return event;
}
inline SDL_Event axis(int axis, float value) {
    SDL_Event event{};
    event.type = SDL_CONTROLLERAXISMOTION;
    event.caxis.axis = static_cast<Uint8>(axis);
    // Scales to SDL's signed 16-bit range and truncates: 0.6 becomes 19660 and -1 becomes -32767.
    // Keep value within -1 to 1; 1.5, for one, does not fit Sint16.
    event.caxis.value = static_cast<Sint16>(value * 32767.0f);
    return event;
}
inline SDL_Event button(bool down, int button) {
    SDL_Event event{};
    event.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
    event.cbutton.button = static_cast<Uint8>(button);
    return event;
}
inline SDL_Event motion(int x, int y) {
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.x = x;
    event.motion.y = y;
    return event;
}
inline SDL_Event mouse_button_down(int x, int y, bool down = true) {
    SDL_Event event{};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.button = SDL_BUTTON_LEFT;
    event.button.x = x;
    event.button.y = y;
    return event;
}
inline SDL_Event mouse_button_up(int x, int y) {
    return mouse_button_down(x, y, false);
}
} // namespace events

class UiFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        plixoui::set_error_box(&record_box);
        shown_boxes().clear();
        set_game_started(false);
        test_time = 1000 * kSecond;
        plixoui::set_ui_clock(&test_clock);
        TestMenus::reset();
        plixoui::set_menus(TestMenus::table());
        SDL_Event stale;
        // Events wait in a queue that survives a shutdown, so those an earlier test left would
        // otherwise be played in this test's first frame.
        while (plixoui::take_ui_event(stale)) {
        }

        device = rhi.createDevice();
        queue = device->createCommandQueue(Vaelo::RenderCommandListType::DIRECT);
        list = queue->createCommandList(Vaelo::RenderCommandListType::DIRECT);
        resize(64, 32);
        // Comes after the clock and the menus table are set, so the UI starts with the test's own.
        // If it fails, the assertion below ends SetUp and GoogleTest skips the test body.
        plixoui::ui_init_hook(&rhi, device.get());
        ASSERT_NE(plixoui::ui_state, nullptr);
    }

    void TearDown() override {
        // Goes first, while the clock, the menus table and the device the UI was started with are
        // still there.
        plixoui::ui_shutdown_hook();
        plixo::stop_binding_scan();
        for (auto& [input, slot, field] : saved_bindings) {
            plixo::set_input_binding(input, slot, plixo::InputDevice::Controller, field);
        }
        plixoui::set_menus({});
        plixoui::set_ui_clock(nullptr);
        set_game_started(false);
        plixoui::set_error_box(nullptr);
    }

    void resize(std::uint32_t width, std::uint32_t height) {
        // The framebuffer was made from the old texture, so it goes before that texture is
        // replaced.
        framebuffer.reset();
        swap_texture = device->createTexture(ui_target_desc(width, height));
        const Vaelo::RenderTexture* attachment = swap_texture.get();
        framebuffer = device->createFramebuffer({&attachment, 1, nullptr});
    }

    // One presented frame with the queued events; returns how many calls the hook recorded.
    std::size_t frame() {
        list->begin();
        list->setFramebuffer(framebuffer.get());
        // The log grows through the whole test, hence the difference. The list's own begin() and
        // setFramebuffer() calls come before this count and end() after the second one, so they
        // stay out of it.
        const std::size_t before = log().calls.size();
        plixoui::ui_frame_hook(list.get(), framebuffer.get());
        const std::size_t recorded = log().calls.size() - before;
        list->end();
        return recorded;
    }
    void frame_with(std::initializer_list<SDL_Event> queued) {
        for (const SDL_Event& event : queued) {
            plixoui::queue_ui_event(event);
        }
        frame();
    }

    Vaelo::testing::CallLog& log() { return static_cast<Vaelo::testing::MockRenderDevice&>(*device).log(); }

    // A context with a focusable button, its key-downs recorded.
    plixoui::ContextId make_context(KeyRecorder* recorder, bool captures = true) {
        // One flag sets input and mouse capture alike, and a null recorder adds no listener. The
        // context is not shown yet; the caller does that.
        const plixoui::ContextId id = plixoui::create_context();
        plixoui::set_context_captures_input(id, captures);
        plixoui::set_context_captures_mouse(id, captures);
        if (recorder) {
            plixoui::get_context_document(id)->AddEventListener("keydown", recorder);
        }
        return id;
    }

    // Slot 0 of a controller binding for the test; restored afterwards.
    void bind_controller(plixo::GameInput input, int button) {
        const int index = static_cast<int>(input);
        // The old field is read before the new one is written, or the restore would put back the
        // test's own button.
        saved_bindings.push_back({index, 0, plixo::get_input_binding(index, 0, plixo::InputDevice::Controller)});
        plixo::set_input_binding(index, 0, plixo::InputDevice::Controller,
                                 {plixo::InputType::ControllerButton, button});
    }

    bool mouse_mode() {
        // Taking ui_mutex on the test's thread counts as a change, so ui_frame_changed() can be
        // true afterwards for this reason alone. Call this only while the UI is up, as ui_state is
        // dereferenced.
        std::lock_guard lock(plixoui::ui_mutex);
        return plixoui::ui_state->mouse_mode;
    }

    struct SavedBinding {
        int input;
        std::size_t slot;
        plixo::InputField field;
    };

    // Members are destroyed from the last to the first, so the framebuffer goes before its texture
    // and the device outlives what was created from it.
    Vaelo::testing::MockRenderInterface rhi;
    std::unique_ptr<Vaelo::RenderDevice> device;
    std::unique_ptr<Vaelo::RenderCommandQueue> queue;
    std::unique_ptr<Vaelo::RenderCommandList> list;
    std::unique_ptr<Vaelo::RenderTexture> swap_texture;
    std::unique_ptr<Vaelo::RenderFramebuffer> framebuffer;
    std::vector<SavedBinding> saved_bindings;
};

} // namespace plixoui_test
