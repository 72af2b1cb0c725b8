#include "glue/asset_paths.h"
#include "glue/modal_box.h"
#include "glue/window_callbacks.h"
#include "input/sdl_events.h"
#include "plixo/runtime_services.h"
#include "plixoui/color_parser.h"
#include "plixoui/menu_controller.h"
#include "plixoui/prompt.h"
#include "plixoui/rml_render_interface_vaelo.h"
#include "plixoui/ui_context.h"
#include "plixoui/ui_state.h"
#include "ui_internal.h"
#include "ui_toolkit/core.h"
#include "ui_toolkit/sdl_input.h"
#include "ui_toolkit/system_interface_sdl.h"
#include "vaelo/present_hook.h"
#include "vaelo/render_device.h"

#include <SDL.h>
#include <concurrentqueue/concurrentqueue.h>

#include <atomic>
#include <chrono>
#include <cmath>

namespace plixoui {

using detail::UiLock;

namespace {

// Time in 100 ns units.
constexpr std::int64_t kRepeatDelay = 5000000; // 0.5 s from the press to the first repeat
constexpr std::int64_t kRepeatPeriod = 500000; // then one every 0.05 s

constexpr float kStickPress = 0.5f;
constexpr float kStickRelease = 0.15f;
// A motion this far from the last counted one means the player took the mouse.
constexpr float kMouseModeDistance = 100.0f;

struct FontFace {
    const char* file;
    bool fallback;
};
constexpr FontFace kFontFaces[] = {
    {"LatoLatin-Regular.ttf", false},   {"ChiaroNormal.otf", false},     {"ChiaroBold.otf", false},
    {"LatoLatin-Italic.ttf", false},    {"LatoLatin-Bold.ttf", false},   {"LatoLatin-BoldItalic.ttf", false},
    {"LuckiestGuy-Regular.ttf", false}, {"NotoEmoji-Regular.ttf", true}, {"promptfont/promptfont.ttf", false},
};

std::int64_t system_clock_now() {
    using Units = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
    return std::chrono::duration_cast<Units>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The main thread produces, the frame consumes; producers never wait.
moodycamel::ConcurrentQueue<SDL_Event> ui_event_queue(1024);
std::atomic<UiClock> ui_clock{&system_clock_now};

// The frame's own state; the present thread alone touches it, under ui_mutex.
std::int32_t repeat_key = 0; // SDL key code auto-repeated for navigation; 0 none
std::int64_t next_repeat_time = 0;
std::uint32_t last_frame_width = 0;
std::uint32_t last_frame_height = 0;
// A value no mode has, so that the first frame writes the hint.
std::int32_t background_input_hint = 2;
// Whether a binding scan ran when the last frame began: the frame after it ends takes the input.
bool scan_seen_active = false;

// Changes to the UI made outside the frame (note_ui_change), and their count when the last frame
// began: a frame draws every change counted before it.
std::atomic<std::uint64_t> ui_changes{0};
std::uint64_t ui_changes_drawn = 0;
// Set on the present thread while it draws the frame or asks whether one is needed.
thread_local bool in_frame = false;
// Whether the UI still had work when the last frame ended, and when the frame before it ended:
// update events queued for the next frame (a toggle's slide, a spacer opening, a focus pulse)
// or anything the toolkit has yet to restyle, lay out or draw. Frames are drawn while the work
// lasts and once more after it ends.
bool work_after_frame = false;
bool work_after_previous_frame = false;

class FrameScope {
public:
    FrameScope() { in_frame = true; }
    ~FrameScope() { in_frame = false; }
    FrameScope(const FrameScope&) = delete;
    FrameScope& operator=(const FrameScope&) = delete;
};

std::int64_t now() {
    return ui_clock.load(std::memory_order_relaxed)();
}

void send_key_down(Rml::Context* context, std::int32_t key) {
    context->ProcessKeyDown(convert_sdl_key(key), 0);
}

void start_repeat(Rml::Context* context, std::int32_t key) {
    send_key_down(context, key);
    repeat_key = key;
    next_repeat_time = now() + kRepeatDelay;
}

struct FrameInput {
    bool key_pressed = false;
    bool non_mouse_input = false;
    bool mouse_input = false;
    bool controller_input = false;
};

void handle_stick_axis(UiState& state, const SDL_Event& event, bool capturing_input, FrameInput& input) {
    const int axis = event.caxis.axis;
    bool& held = axis == SDL_CONTROLLER_AXIS_LEFTX ? state.stick_x_held : state.stick_y_held;
    const float value = static_cast<float>(event.caxis.value) * (1.0f / 32768.0f);
    if (std::fabs(value) > kStickPress) {
        input.controller_input = input.non_mouse_input = true;
        if (!held) {
            held = true;
            const std::int32_t key = stick_axis_to_key(axis, value);
            if (capturing_input && key != 0) {
                start_repeat(state.toolkit_context, key);
            }
        }
    } else if (std::fabs(value) < kStickRelease && held) {
        held = false;
        // A stick coming back overshoots the centre as often as not: the repeat of either
        // direction of this axis ends, whichever side of zero the value lies.
        if (repeat_key != 0 &&
            (repeat_key == stick_axis_to_key(axis, -1.0f) || repeat_key == stick_axis_to_key(axis, 1.0f))) {
            repeat_key = 0;
        }
    }
}

// Input that starts something (a press, typed text, a turn of the wheel, a stick pushed out),
// as opposed to input that only ends what started before (a release, a stick coming back) or
// moves the pointer.
bool starts_something(const SDL_Event& event) {
    switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_TEXTINPUT:
    case SDL_TEXTEDITING:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEWHEEL:
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_FINGERDOWN:
        return true;
    case SDL_CONTROLLERAXISMOTION:
        return std::fabs(static_cast<float>(event.caxis.value) * (1.0f / 32768.0f)) >= kStickRelease;
    default:
        return false;
    }
}

void handle_event(UiState& state, const SDL_Event& event, bool& menu_was_shown, FrameInput& input) {
    // The player's eyes were on a box or dialog: what was pressed meanwhile is not acted on now
    // that it has closed (a second click queued behind the one that opened it would open it
    // again). Releases still end what was pressed before it opened.
    if (starts_something(event) && glue::arrived_during_modal_box(event)) {
        return;
    }
    // Asked for every event: the handlers run below may show or hide contexts.
    const bool capturing_input = is_any_context_capturing_input();
    const bool capturing_mouse = is_any_context_capturing_mouse();
    Rml::Context* context = state.toolkit_context;
    const auto pass_if = [&](bool pass) {
        if (pass) {
            handle_toolkit_input_event(context, event);
        }
    };

    // A release always ends its repeat, also while a binding scan takes every other input.
    if (event.type == SDL_CONTROLLERBUTTONUP && controller_button_to_key(event) == repeat_key) {
        repeat_key = 0;
    }

    if (!plixo::is_binding_scan_active()) {
        switch (event.type) {
        case SDL_KEYDOWN:
            input.key_pressed = input.non_mouse_input = true;
            if (event.key.keysym.scancode == SDL_SCANCODE_F8 && menus().get_debug_mode_enabled()) {
                Rml::Debugger::SetVisible(!Rml::Debugger::IsVisible());
            }
            pass_if(capturing_input);
            break;
        case SDL_MOUSEMOTION: {
            const float dx = static_cast<float>(event.motion.x - state.last_mouse_x);
            const float dy = static_cast<float>(event.motion.y - state.last_mouse_y);
            if (!state.mouse_mode && std::sqrt(dx * dx + dy * dy) < kMouseModeDistance) {
                pass_if(capturing_input);
                break;
            }
            state.last_mouse_x = event.motion.x;
            state.last_mouse_y = event.motion.y;
            if (state.controller_active) {
                pass_if(capturing_input);
                break;
            }
            input.mouse_input = true;
            pass_if(capturing_mouse);
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
            input.mouse_input = true;
            pass_if(capturing_mouse);
            break;
        case SDL_MOUSEBUTTONUP:
        case SDL_MOUSEWHEEL:
            pass_if(capturing_mouse);
            break;
        case SDL_CONTROLLERAXISMOTION:
            if (event.caxis.axis == SDL_CONTROLLER_AXIS_LEFTX || event.caxis.axis == SDL_CONTROLLER_AXIS_LEFTY) {
                handle_stick_axis(state, event, capturing_input, input);
            }
            pass_if(capturing_input);
            break;
        case SDL_CONTROLLERBUTTONDOWN: {
            input.controller_input = input.non_mouse_input = true;
            const std::int32_t key = controller_button_to_key(event);
            if (capturing_input && key != 0) {
                start_repeat(context, key);
            }
            pass_if(capturing_input);
            break;
        }
        case SDL_USEREVENT:
            // The input code's binding scan saw the stick pass the press threshold.
            if (event.user.code == 0) {
                state.stick_x_held = true;
            } else if (event.user.code == 1) {
                state.stick_y_held = true;
            }
            pass_if(capturing_input);
            break;
        default:
            pass_if(capturing_input);
            break;
        }
    }

    // The menu shortcut in game.
    if (!menu_was_shown && plixo::game_has_started()) {
        const bool toggle = (event.type == SDL_CONTROLLERBUTTONDOWN &&
                             detail::controller_binding_matches(plixo::GameInput::TOGGLE_MENU, event.cbutton.button)) ||
                            (event.type == SDL_KEYDOWN && event.key.keysym.scancode == SDL_SCANCODE_ESCAPE);
        const ContextId config = menus().get_config_context_id();
        if (toggle && config != kNoContext) {
            show_context(config);
            // A second press in the same frame would show it twice.
            menu_was_shown = true;
        }
    }
}

// After the shown contexts were drawn: whether the next frame would draw anything else. Updates
// of contexts that are not shown wait until they are, and show_context counts as a change.
bool work_left(const UiState& state) {
    bool queued = false;
    for (std::size_t i = 0; i < state.shown_contexts.size() && !queued; ++i) {
        const ContextId id = state.shown_contexts[i].context_id;
        open_context(id);
        queued = has_queued_updates(id);
        close_context(id);
    }
    return queued || state.toolkit_context->HasPendingUpdate();
}

void draw_shown_contexts(UiState& state, Vaelo::RenderCommandList* command_list,
                         Vaelo::RenderFramebuffer* framebuffer) {
    // By index: an update handler may show or hide contexts meanwhile.
    for (std::size_t i = 0; i < state.shown_contexts.size(); ++i) {
        const ContextId id = state.shown_contexts[i].context_id;
        open_context(id);
        apply_queued_updates(id);
        close_context(id);
    }
    const std::uint32_t width = framebuffer->getWidth();
    const std::uint32_t height = framebuffer->getHeight();
    Rml::Context* context = state.toolkit_context;
    context->SetDensityIndependentPixelRatio(static_cast<float>(height) / 1080.0f);
    state.render_interface->begin_frame(command_list, width, height);
    if (width != last_frame_width || height != last_frame_height) {
        context->SetDimensions({static_cast<int>(width), static_cast<int>(height)});
        last_frame_width = width;
        last_frame_height = height;
    }
    context->Update();
    context->Render();
    state.render_interface->end_frame(command_list, framebuffer);
}

} // namespace

void queue_ui_event(const SDL_Event& event) {
    // Before the event joins the queue: a box that closed while the main thread waited for the UI
    // makes what the system took meanwhile count as arrived while it was open.
    glue::take_in_input_after_modal_boxes();
    ui_event_queue.enqueue(event);
    detail::note_ui_change();
}

void detail::note_ui_change() {
    if (!in_frame) {
        ui_changes.fetch_add(1, std::memory_order_acq_rel);
    }
}

bool ui_frame_changed() {
    const FrameScope scope;
    if (ui_changes.load(std::memory_order_acquire) != ui_changes_drawn || ui_event_queue.size_approx() != 0 ||
        scan_seen_active || plixo::is_binding_scan_active()) {
        return true;
    }
    UiLock lock;
    if (!ui_state) {
        return false;
    }
    if (repeat_key != 0 || Rml::Debugger::IsVisible() || work_after_frame || work_after_previous_frame) {
        return true;
    }
    // The frame shows the launcher on an empty screen before the game starts.
    return !any_context_shown() && !plixo::game_has_started() && menus().get_launcher_context_id() != kNoContext;
}

bool take_ui_event(SDL_Event& out) {
    return ui_event_queue.try_dequeue(out);
}

void set_ui_clock(UiClock clock) {
    ui_clock.store(clock ? clock : &system_clock_now, std::memory_order_relaxed);
}

void update_background_input_hint() {
    const std::int32_t mode = menus().get_background_input_mode();
    if (mode != background_input_hint) {
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, mode == 0 ? "1" : "0");
        background_input_hint = mode;
    }
}

void register_ui_hooks() {
    Vaelo::setRenderHooks(&ui_init_hook, &ui_frame_hook, &ui_shutdown_hook);
    Vaelo::setPresentChangeHook(&ui_frame_changed);
}

void ui_init_hook(Vaelo::RenderInterface* rhi, Vaelo::RenderDevice* device) {
    auto state = std::make_unique<UiState>();
    state->launcher_menu = menus().create_launcher_menu();
    state->config_menu = menus().create_config_menu();
    state->system_interface = std::make_unique<SystemInterface_SDL>();
    state->system_interface->set_window(glue::game_window());
    state->render_interface = std::make_unique<RmlRenderInterface_Vaelo_impl>(rhi, device);
    for (MenuController* menu : {state->launcher_menu.get(), state->config_menu.get()}) {
        if (menu) {
            menu->register_events(state->event_listener_instancer);
        }
    }
    Rml::SetSystemInterface(state->system_interface.get());
    Rml::SetRenderInterface(state->render_interface->GetAdaptedInterface());
    Rml::Factory::RegisterEventListenerInstancer(&state->event_listener_instancer);
    register_custom_elements();
    Rml::Initialise();
    install_color_parser();
    int width = 0;
    int height = 0;
    glue::get_window_size_in_pixels(&width, &height);
    state->toolkit_context = Rml::CreateContext("main", {width, height});
    for (MenuController* menu : {state->launcher_menu.get(), state->config_menu.get()}) {
        if (menu) {
            menu->make_bindings(state->toolkit_context);
        }
    }
    Rml::Debugger::Initialise(state->toolkit_context);
    for (const FontFace& face : kFontFaces) {
        // A face that does not load is left out; the toolkit logs why.
        Rml::LoadFontFace(glue::get_asset_path(face.file).string(), face.fallback);
    }
    {
        UiLock lock;
        ui_state = std::move(state);
        // The new toolkit context has not been given a frame's size yet, and a button still held
        // when the last UI went has no release coming for this one.
        last_frame_width = 0;
        last_frame_height = 0;
        repeat_key = 0;
        work_after_frame = work_after_previous_frame = false;
    }

    load_style_sheet_file(glue::get_asset_path("plixo.rcss"));
    for (MenuController* menu : {ui_state->launcher_menu.get(), ui_state->config_menu.get()}) {
        if (menu) {
            menu->load_document();
        }
    }
    init_prompt();
}

void ui_frame_hook(Vaelo::RenderCommandList* command_list, Vaelo::RenderFramebuffer* framebuffer) {
    const FrameScope scope;
    ui_changes_drawn = ui_changes.load(std::memory_order_acquire);
    scan_seen_active = plixo::is_binding_scan_active();
    update_background_input_hint();
    {
        UiLock lock;
        if (!ui_state) {
            return;
        }
    }
    // Before the game starts, an empty screen brings the launcher back.
    if (!any_context_shown() && !plixo::game_has_started()) {
        const ContextId launcher = menus().get_launcher_context_id();
        if (launcher != kNoContext) {
            show_context(launcher);
        }
    }

    UiLock lock;
    if (!ui_state) {
        return;
    }
    UiState& state = *ui_state;
    const Menus& table = menus();
    const ContextId config = table.get_config_context_id();
    const ContextId config_sub_menu = table.get_config_sub_menu_context_id();
    // The Escape (or the menu button) that answers a prompt in the game does not open the menu too.
    const ContextId prompt = detail::prompt_context_id();
    bool menu_was_shown = (config != kNoContext && is_context_shown(config)) ||
                          (config_sub_menu != kNoContext && is_context_shown(config_sub_menu)) ||
                          (prompt != kNoContext && is_context_shown(prompt));
    FrameInput input;

    SDL_Event event;
    while (take_ui_event(event)) {
        handle_event(state, event, menu_was_shown, input);
    }

    // At most one repeat per frame: a slow frame catches up one step at a time.
    if (repeat_key != 0 && now() >= next_repeat_time) {
        send_key_down(state.toolkit_context, repeat_key);
        next_repeat_time += kRepeatPeriod;
    }

    if (input.key_pressed || input.controller_input || input.mouse_input) {
        state.controller_active = input.controller_input;
    }
    table.set_controller_active(state.controller_active);
    const plixo::InputField scanned = plixo::take_scanned_input();
    if (!scanned.is_empty()) {
        table.apply_scanned_binding(scanned);
    }
    state.update_input_mode(input.mouse_input, input.non_mouse_input);
    state.update_focus(input.mouse_input, input.non_mouse_input);

    // With nothing shown, nothing of the toolkit is updated or drawn: its changes wait.
    bool work = false;
    if (!state.shown_contexts.empty()) {
        draw_shown_contexts(state, command_list, framebuffer);
        work = work_left(state);
    }
    work_after_previous_frame = work_after_frame;
    work_after_frame = work;
}

void ui_shutdown_hook() {
    destroy_all_contexts();
    detail::forget_prompt();
    detail::forget_waiting_drops();
    UiLock lock;
    Rml::Debugger::Shutdown();
    Rml::Shutdown();
    if (ui_state) {
        ui_state->render_interface.reset();
    }
    std::unique_ptr<UiState> state = std::move(ui_state);
    state.reset();
    // Nothing the toolkit keeps may point at what just went.
    Rml::SetRenderInterface(nullptr);
    Rml::SetSystemInterface(nullptr);
}

} // namespace plixoui
