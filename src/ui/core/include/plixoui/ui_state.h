#pragma once

// The UI inside the renderer: the process-wide state, the lock that guards it, the three hooks
// the renderer calls (set-up, each presented frame, teardown), the queue of SDL events the main
// thread hands the frame, and the operations on shown contexts, input mode and focus that the
// frame, the menus, the prompt, the mod UI API and the input code call.
//
// While the UI is down (no UiState) the document operations give null, the shown-context
// operations do nothing and the queries answer false.

#include "plixoui/event_listeners.h"
#include "plixoui/ui_handles.h"
#include "ui_toolkit/context.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

union SDL_Event;
class SystemInterface_SDL;

namespace Vaelo {
struct RenderCommandList;
struct RenderDevice;
struct RenderFramebuffer;
struct RenderInterface;
} // namespace Vaelo

namespace plixoui {

class MenuController;
class RmlRenderInterface_Vaelo_impl;

struct ShownContext {
    ContextId context_id = kNoContext;
    Rml::ElementDocument* document = nullptr; // the context's document, not owned
    // Shown under the prompt: it takes the focus once it is on top.
    bool focus_when_on_top = false;
};

struct UiState {
    UiState();
    ~UiState();
    UiState(const UiState&) = delete;
    UiState& operator=(const UiState&) = delete;

    // Run with ui_mutex held.
    void add_shown_context(ContextId id);
    void remove_shown_context(ContextId id);
    // Brings the shown context's document to the front and gives it the focus.
    void focus_shown(ContextId id, Rml::ElementDocument* document);
    // `mouse_input` and `non_mouse_input`: what kinds of input the frame saw.
    void update_input_mode(bool mouse_input, bool non_mouse_input);
    void update_focus(bool mouse_input, bool non_mouse_input);

    // Destroyed in reverse: the instancer, the system interface, the shown list, then the menus.
    bool input_mode_changed = false; // during the current frame
    std::unique_ptr<MenuController> launcher_menu;
    std::unique_ptr<MenuController> config_menu;
    // In the order shown; the last one is the topmost.
    std::vector<ShownContext> shown_contexts;
    bool input_mode_known = false;  // some input was seen
    bool mouse_mode = false;        // else keyboard/controller navigation
    bool controller_active = false; // the last frame with input had controller input
    bool stick_x_held = false;      // past the press threshold, not yet under the release one
    bool stick_y_held = false;
    std::int32_t last_mouse_x = 0; // the last motion that counted as mouse input
    std::int32_t last_mouse_y = 0;
    std::unique_ptr<SystemInterface_SDL> system_interface;
    std::unique_ptr<RmlRenderInterface_Vaelo_impl> render_interface;
    // The toolkit context "main"; owned by the toolkit.
    Rml::Context* toolkit_context = nullptr;
    UiEventListenerInstancer event_listener_instancer;
};

// Null while the UI is down. Guarded by ui_mutex.
extern std::unique_ptr<UiState> ui_state;
// Recursive: toolkit event handlers inside the frame show and hide contexts on the same thread.
// Taken before the context registry's mutex and before any context's own mutex; a thread with
// a context open must close it before waiting for this one.
extern std::recursive_mutex ui_mutex;

// Holds ui_mutex, under which every use of the toolkit happens, for a thread that may have a
// UI context open: the context is closed while the thread waits for the lock and opened again
// once it has it, so the wait cannot deadlock against the frame, which opens the shown contexts
// while it holds the lock. Error boxes raised meanwhile wait until the lock is let go.
class ToolkitLock {
public:
    ToolkitLock();
    ~ToolkitLock();
    ToolkitLock(const ToolkitLock&) = delete;
    ToolkitLock& operator=(const ToolkitLock&) = delete;
};

// The renderer's hooks. register_ui_hooks hands the three below to the renderer; the renderer
// context calls it once, before the renderer is set up.
void register_ui_hooks();
// Builds the UI on the renderer's device, before the present thread starts.
void ui_init_hook(Vaelo::RenderInterface* rhi, Vaelo::RenderDevice* device);
// On the present thread, after the game image is drawn into the swap-chain framebuffer, which
// is bound on `command_list`: handles the queued input and draws the shown contexts over it.
void ui_frame_hook(Vaelo::RenderCommandList* command_list, Vaelo::RenderFramebuffer* framebuffer);
// After the present thread stopped, before the device goes.
void ui_shutdown_hook();

// The main thread's events for the UI; copies the event, never blocks.
void queue_ui_event(const SDL_Event& event);
// The oldest queued event; false when there is none.
bool take_ui_event(SDL_Event& out);

// The clock of the navigation repeat, in 100 ns units; null restores the system clock.
using UiClock = std::int64_t (*)();
void set_ui_clock(UiClock clock);

// Writes the SDL hint for background joystick events when the menus' option changed.
void update_background_input_hint();

// Shown contexts. show_context and hide_context take ui_mutex through ToolkitLock; the others
// must not be called with a context open. A context shown while the prompt is shown goes under
// it, and the prompt keeps the focus.
void show_context(ContextId id);
void hide_context(ContextId id);
// Hides the document of every shown context but the prompt's: a prompt on screen stays until it
// is answered or closed, and stays on top of any context shown later. The calling thread's open
// context is not closed first.
void hide_all_contexts();
bool is_context_shown(ContextId id);
bool any_context_shown();
bool is_any_context_capturing_input();
bool is_any_context_capturing_mouse();
// The quit prompt is answered with the mouse. Takes ui_mutex.
void switch_to_mouse_mode();

// Loads a document file into the toolkit context; null when it cannot be loaded (the toolkit
// logs why) or the UI is down. Takes ui_mutex.
Rml::ElementDocument* load_document(const std::filesystem::path& path);
// A new empty document with the tag "body"; null while the UI is down. Takes ui_mutex.
Rml::ElementDocument* create_empty_document();

// Navigation keys (SDL key codes) for controller input; 0 for none.
std::int32_t controller_button_to_key(const SDL_Event& event);
std::int32_t stick_axis_to_key(int axis, float value);

// Focus: 0 the element can take focus, 1 it cannot but its children may, 2 neither.
int can_focus(Rml::Element* element);
// The first element carrying "autofocus" in tab order after `start`, else the first focusable.
Rml::Element* find_autofocus_element(Rml::Element* start);
Rml::Element* search_focus_subtree(Rml::Element* element, bool forward);
Rml::Element* find_next_tab_element(Rml::Element* element, bool forward);

} // namespace plixoui
