#include "platform/window_system.h"

#include <SDL_syswm.h>
#include <SDL_timer.h>

// After SDL's headers: Xlib's macros (None, Bool, Status) would clash with names in them.
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "platform/thread_name.h"
#include "uri_list.h"

namespace platform {
namespace {

std::atomic<XErrorHandler> previous_handler{nullptr};

// Whether `resource` was made by another client than `display`'s connection: the server hands
// each client its own range of resource ids. The server's own resources (the root windows, id
// range 0) never go away.
bool belongs_to_another_client(Display* display, XID resource) {
    const xcb_setup_t* setup = xcb_get_setup(XGetXCBConnection(display));
    if (setup == nullptr) {
        return false;
    }
    const XID client_range = resource & ~static_cast<XID>(setup->resource_id_mask);
    return client_range != 0 && client_range != setup->resource_id_base;
}

void tell_ignored(Display* display, const XErrorEvent& error) {
    // The names Xlib's own report gives, read from its tables without asking the server.
    char code[16];
    std::snprintf(code, sizeof code, "%d", error.request_code);
    char request[64];
    XGetErrorDatabaseText(display, "XRequest", code, code, request, sizeof request);
    char name[96];
    XGetErrorText(display, error.error_code, name, sizeof name);
    std::fprintf(stderr, "[qx] X error ignored: %s from %s: window 0x%lx of another X client is gone\n", name, request,
                 error.resourceid);
}

int handle_x_error(Display* display, XErrorEvent* error) {
    const bool about_a_window = error->error_code == BadWindow || error->error_code == BadDrawable;
    if (about_a_window && belongs_to_another_client(display, error->resourceid)) {
        tell_ignored(display, *error);
        return 0;
    }
    const XErrorHandler previous = previous_handler.load();
    return previous != nullptr ? previous(display, error) : 0;
}

// The protocol version the target speaks: the first whose answer to a drop says whether it was
// taken. Sources of versions 3 and 4 hear only that the drop is done.
constexpr long kXdndVersion = 5;

std::string host_name() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    return name;
}

Atom intern(Display* display, const char* name) {
    return XInternAtom(display, name, False);
}

class X11DropTarget final : public DropTarget {
public:
    X11DropTarget(Display* display, Window target, Window proxy, std::chrono::milliseconds files_timeout,
                  const int (&wake)[2])
        : display_(display), target_(target), proxy_(proxy), files_timeout_(files_timeout), wake_{wake[0], wake[1]},
          host_(host_name()), enter_(intern(display, "XdndEnter")), position_(intern(display, "XdndPosition")),
          status_(intern(display, "XdndStatus")), leave_(intern(display, "XdndLeave")),
          drop_(intern(display, "XdndDrop")), finished_(intern(display, "XdndFinished")),
          copy_(intern(display, "XdndActionCopy")), selection_(intern(display, "XdndSelection")),
          type_list_(intern(display, "XdndTypeList")), proxy_atom_(intern(display, "XdndProxy")),
          uri_list_(intern(display, "text/uri-list")), files_property_(intern(display, "PLIXO_DROPPED_FILES")),
          thread_([this] { run(); }) {}

    ~X11DropTarget() override {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake();
        thread_.join();
        close(wake_[0]);
        close(wake_[1]);
    }

    std::vector<News> take_news() override {
        const std::lock_guard lock(mutex_);
        return std::exchange(news_, {});
    }

    void take_in() override {
        std::unique_lock lock(mutex_);
        const std::uint64_t ticket = ++take_ins_asked_;
        commands_.push_back({0, Command::Kind::TakeIn, false});
        lock.unlock();
        wake();
        lock.lock();
        taken_in_.wait(lock, [&] { return take_ins_served_ >= ticket; });
    }

    void ask_for_files(DropId drop) override { post({drop, Command::Kind::AskForFiles, false}); }
    void answer(DropId drop, bool taken) override { post({drop, Command::Kind::Answer, taken}); }

private:
    // What other threads ask of the target's thread, which alone uses its connection.
    struct Command {
        DropId drop = 0;
        enum class Kind { AskForFiles, Answer, TakeIn } kind = Kind::Answer;
        bool taken = false;
    };
    // A drag over the window, from its first message on.
    struct Drag {
        bool files_offered = false;
        // Begun while an earlier drop of its source was not answered yet: the source would take
        // an answer for either as this drag's, so this one is not taken.
        bool behind_unanswered_drop = false;
        // The source window was gone by the time the drag's first message was read.
        bool source_gone = false;
    };
    // A drop whose source has not been told yet what became of it.
    struct HeldDrop {
        // None once the source window has gone: nothing is told to a window that may be another
        // program's by now.
        Window source = None;
        Time time = CurrentTime; // the drop's, which the request for its files names
        // The window its files are asked into, while they are; each drop has its own, so that an
        // answer that says nothing came is told from another drop's.
        Window requestor = None;
        std::chrono::steady_clock::time_point deadline;
        // Known while a later drag of the source is over the window: told once it has ended.
        std::optional<bool> taken;
    };

    void post(const Command& command) {
        {
            const std::lock_guard lock(mutex_);
            commands_.push_back(command);
        }
        wake();
    }

    void wake() {
        const char byte = 0;
        // A full pipe wakes the thread as well.
        [[maybe_unused]] const ssize_t written = write(wake_[1], &byte, 1);
    }

    void run() {
        set_current_thread_name("Drop target");
        for (;;) {
            std::vector<Command> commands;
            bool stopping = false;
            std::uint64_t take_ins = 0;
            {
                const std::lock_guard lock(mutex_);
                commands.swap(commands_);
                stopping = stopping_;
                take_ins = take_ins_asked_;
            }
            bool take_in = false;
            for (const Command& command : commands) {
                if (command.kind == Command::Kind::AskForFiles) {
                    ask(command.drop);
                } else if (command.kind == Command::Kind::Answer) {
                    finish(command.drop, command.taken);
                } else {
                    take_in = true;
                }
            }
            if (stopping) {
                break;
            }
            // The server's answer to a round trip comes after every event it sent before.
            if (take_in) {
                XSync(display_, False);
            }
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                handle(event);
            }
            if (take_in) {
                {
                    const std::lock_guard lock(mutex_);
                    take_ins_served_ = take_ins;
                }
                taken_in_.notify_all();
            }
            const int timeout = give_up_on_late_files();
            XFlush(display_);
            if (XEventsQueued(display_, QueuedAlready) > 0) {
                continue;
            }
            pollfd waits[] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
            poll(waits, 2, timeout);
            char drained[64];
            while (read(wake_[0], drained, sizeof drained) > 0) {
            }
        }
        end();
    }

    // The window takes drags as before; what came meanwhile, and every drop held, is answered
    // as not taken.
    void end() {
        XDeleteProperty(display_, target_, proxy_atom_);
        XSync(display_, False);
        ending_ = true;
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            handle(event);
        }
        for (const auto& [drop, held] : held_) {
            tell(held.source, held.taken.value_or(false));
        }
        held_.clear();
        {
            const std::lock_guard lock(mutex_);
            take_ins_served_ = take_ins_asked_;
        }
        taken_in_.notify_all();
        XDestroyWindow(display_, proxy_);
        // The window may be gone already (SDL's video ended first): the error that says so is told
        // and ignored, as for any window of another client.
        XSync(display_, False);
        XCloseDisplay(display_);
    }

    void handle(const XEvent& event) {
        if (event.type == SelectionNotify) {
            files_came(event.xselection);
            return;
        }
        if (event.type == DestroyNotify) {
            source_gone(event.xdestroywindow.window);
            return;
        }
        if (event.type != ClientMessage || event.xclient.format != 32) {
            return;
        }
        const XClientMessageEvent& message = event.xclient;
        // A source that has gone meanwhile gets its answer all the same: the error is ignored.
        const auto source = static_cast<Window>(message.data.l[0]);
        if (message.message_type == enter_) {
            const bool gone = !watch(source);
            drags_[source] = Drag{offers_files(message, gone), holds_drop_of(source), gone};
        } else if (message.message_type == position_) {
            const bool taken = would_take(source);
            // An empty rectangle: the source tells every move, and hears the same each time.
            send(source, status_,
                 {static_cast<long>(target_), taken ? 1 : 0, 0, 0,
                  taken ? static_cast<long>(copy_) : static_cast<long>(None)});
        } else if (message.message_type == leave_) {
            drags_.erase(source);
            drag_ended(source);
        } else if (message.message_type == drop_) {
            dropped(source, static_cast<Time>(message.data.l[2]));
        }
    }

    bool would_take(Window source) const {
        const auto drag = drags_.find(source);
        return drag != drags_.end() && drag->second.files_offered && !drag->second.behind_unanswered_drop;
    }

    void dropped(Window source, Time time) {
        const auto found = drags_.find(source);
        const Drag drag = found != drags_.end() ? found->second : Drag{};
        if (found != drags_.end()) {
            drags_.erase(found);
        }
        const Window told = drag.source_gone ? None : source;
        // Of a drag that offers no files there is nothing to tell (it was told that its drop
        // would not be taken); nor once the target ends.
        if (!drag.files_offered || ending_) {
            tell(told, false);
        } else if (drag.behind_unanswered_drop) {
            // Answered before the earlier drop's answer, which the source then no longer waits for.
            tell(told, false);
            post_news({News::Kind::Dropped, next_drop_++, static_cast<std::uint32_t>(SDL_GetTicks()), {}, true});
        } else {
            const DropId drop = next_drop_++;
            held_[drop] = HeldDrop{told, time, None, {}, std::nullopt};
            post_news({News::Kind::Dropped, drop, static_cast<std::uint32_t>(SDL_GetTicks()), {}});
        }
        drag_ended(source);
    }

    void post_news(News news) {
        const std::lock_guard lock(mutex_);
        news_.push_back(std::move(news));
    }

    bool holds_drop_of(Window source) const {
        return std::any_of(held_.begin(), held_.end(), [&](const auto& held) { return held.second.source == source; });
    }

    // Hears from now on when `source` goes away (DestroyNotify), as long as it has a drag or a drop
    // here. False when it is gone already. Checked on the spot, so that a gone window is no error
    // report.
    bool watch(Window source) {
        if (watched_.count(source) != 0) {
            return true;
        }
        if (!set_event_mask(source, StructureNotifyMask)) {
            return false;
        }
        watched_.insert(source);
        return true;
    }

    bool set_event_mask(Window window, long mask) {
        xcb_connection_t* connection = XGetXCBConnection(display_);
        const std::uint32_t value = static_cast<std::uint32_t>(mask);
        xcb_generic_error_t* error = xcb_request_check(
            connection, xcb_change_window_attributes_checked(connection, static_cast<xcb_window_t>(window),
                                                             XCB_CW_EVENT_MASK, &value));
        const bool set = error == nullptr;
        std::free(error);
        return set;
    }

    // A drag of `source` ended (left, or dropped and answered): the answers that waited for that
    // are told.
    void drag_ended(Window source) {
        for (auto held = held_.begin(); held != held_.end();) {
            if (held->second.source == source && held->second.taken) {
                tell(source, *held->second.taken);
                held = held_.erase(held);
            } else {
                ++held;
            }
        }
        unwatch_if_idle(source);
    }

    void unwatch_if_idle(Window source) {
        if (watched_.count(source) != 0 && drags_.count(source) == 0 && !holds_drop_of(source)) {
            watched_.erase(source);
            set_event_mask(source, NoEventMask);
        }
    }

    // Its drops are still installed or not as the program decides; there is no one to tell.
    void source_gone(Window source) {
        if (watched_.erase(source) == 0) {
            return;
        }
        drags_.erase(source);
        for (auto held = held_.begin(); held != held_.end();) {
            if (held->second.source != source) {
                ++held;
            } else if (held->second.taken) {
                held = held_.erase(held);
            } else {
                held->second.source = None;
                ++held;
            }
        }
    }

    // Whether the drag a drag's first message (XdndEnter) begins offers a list of file URIs:
    // among the three types in it, or, for more, in the list on the source's window. When that
    // list cannot be read (the source has gone already) the drag may have offered files: its drop
    // is told all the same, and its files, asked for, come to nothing.
    bool offers_files(const XClientMessageEvent& enter, bool source_gone) {
        if ((enter.data.l[1] & 1) == 0) {
            return std::any_of(&enter.data.l[2], &enter.data.l[5],
                               [this](long type) { return static_cast<Atom>(type) == uri_list_; });
        }
        if (source_gone) {
            return true;
        }
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long left = 0;
        unsigned char* data = nullptr;
        constexpr long kMostTypes = 4096;
        if (XGetWindowProperty(display_, static_cast<Window>(enter.data.l[0]), type_list_, 0, kMostTypes, False,
                               AnyPropertyType, &type, &format, &count, &left, &data) != Success ||
            data == nullptr) {
            return true;
        }
        bool offered = false;
        if (format == 32) {
            const auto* types = reinterpret_cast<const unsigned long*>(data);
            offered = std::any_of(types, types + count, [this](unsigned long t) { return t == uri_list_; });
        }
        XFree(data);
        return offered;
    }

    void ask(DropId drop) {
        const auto held = held_.find(drop);
        if (held == held_.end() || held->second.requestor != None || held->second.taken) {
            return;
        }
        HeldDrop& asked = held->second;
        asked.requestor = XCreateWindow(display_, DefaultRootWindow(display_), -1, -1, 1, 1, 0, CopyFromParent,
                                        InputOnly, CopyFromParent, 0, nullptr);
        // The source answers at once, or the server does for a source that has gone (nothing).
        XConvertSelection(display_, selection_, uri_list_, files_property_, asked.requestor, asked.time);
        asked.deadline = std::chrono::steady_clock::now() + files_timeout_;
    }

    void files_came(const XSelectionEvent& answer) {
        const auto held = std::find_if(held_.begin(), held_.end(), [&](const auto& entry) {
            return entry.second.requestor != None && entry.second.requestor == answer.requestor;
        });
        if (held == held_.end()) {
            return; // to a drop given up on
        }
        const DropId drop = held->first;
        std::optional<std::string> list;
        if (answer.property != None) {
            list = read_list(answer.requestor, answer.property);
        }
        if (!list) {
            finish(drop, false);
            return;
        }
        XDestroyWindow(display_, held->second.requestor);
        held->second.requestor = None;
        const std::lock_guard lock(mutex_);
        news_.push_back({News::Kind::FilesCame, drop, 0, local_files_of_uri_list(*list, host_)});
    }

    // The list of files a source put on the window, whole; none for anything else (the source
    // answered with another type, or would hand it over in pieces).
    std::optional<std::string> read_list(Window window, Atom property) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long left = 0;
        unsigned char* data = nullptr;
        // In 32-bit units: 16 MiB of text, some 100,000 file names.
        constexpr long kMostUnits = 4 * 1024 * 1024;
        if (XGetWindowProperty(display_, window, property, 0, kMostUnits, True, AnyPropertyType, &type, &format, &count,
                               &left, &data) != Success ||
            data == nullptr) {
            return std::nullopt;
        }
        std::optional<std::string> list;
        if (type == uri_list_ && format == 8 && left == 0) {
            list.emplace(reinterpret_cast<const char*>(data), count);
        }
        XFree(data);
        return list;
    }

    // The drops whose files did not come in time are not taken. The milliseconds until the next
    // one is due (-1: none is asked for).
    int give_up_on_late_files() {
        const auto now = std::chrono::steady_clock::now();
        std::vector<DropId> late;
        auto next = std::chrono::steady_clock::time_point::max();
        for (const auto& [drop, held] : held_) {
            if (held.requestor == None) {
                continue;
            }
            if (held.deadline <= now) {
                late.push_back(drop);
            } else {
                next = std::min(next, held.deadline);
            }
        }
        for (const DropId drop : late) {
            finish(drop, false);
        }
        if (next == std::chrono::steady_clock::time_point::max()) {
            return -1;
        }
        return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next - now).count());
    }

    // Answers a drop once; while a later drag of its source is over the window (one begun before
    // this answer, which that drag then takes for its own), the answer waits for it to end.
    void finish(DropId drop, bool taken) {
        const auto held = held_.find(drop);
        if (held == held_.end() || held->second.taken) {
            return;
        }
        if (held->second.requestor != None) {
            XDestroyWindow(display_, held->second.requestor);
            held->second.requestor = None;
        }
        const Window source = held->second.source;
        if (!ending_ && source != None && drags_.count(source) != 0) {
            held->second.taken = taken;
            return;
        }
        tell(source, taken);
        held_.erase(held);
        unwatch_if_idle(source);
    }

    void tell(Window source, bool taken) {
        if (source == None) {
            return;
        }
        send(source, finished_,
             {static_cast<long>(target_), taken ? 1 : 0, taken ? static_cast<long>(copy_) : static_cast<long>(None), 0,
              0});
    }

    void send(Window source, Atom type, std::initializer_list<long> data) {
        XEvent reply{};
        reply.xclient.type = ClientMessage;
        reply.xclient.window = source;
        reply.xclient.message_type = type;
        reply.xclient.format = 32;
        std::copy(data.begin(), data.end(), reply.xclient.data.l);
        XSendEvent(display_, source, False, NoEventMask, &reply);
    }

    Display* display_;
    Window target_;
    Window proxy_;
    std::chrono::milliseconds files_timeout_;
    int wake_[2];
    std::string host_;
    Atom enter_;
    Atom position_;
    Atom status_;
    Atom leave_;
    Atom drop_;
    Atom finished_;
    Atom copy_;
    Atom selection_;
    Atom type_list_;
    Atom proxy_atom_;
    Atom uri_list_;
    Atom files_property_;

    // The thread's own.
    std::map<Window, Drag> drags_; // by source window
    std::map<DropId, HeldDrop> held_;
    std::set<Window> watched_; // sources with a drag or a drop here, whose end the thread hears of
    DropId next_drop_ = 1;
    bool ending_ = false;

    // Guards the five below.
    std::mutex mutex_;
    std::vector<Command> commands_;
    std::vector<News> news_;
    bool stopping_ = false;
    std::uint64_t take_ins_asked_ = 0;
    std::uint64_t take_ins_served_ = 0;
    std::condition_variable taken_in_;

    std::thread thread_; // last: it starts once everything above is set
};

} // namespace

std::unique_ptr<DropTarget> DropTarget::start(SDL_Window* window, std::chrono::milliseconds files_timeout) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        return nullptr;
    }
    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        return nullptr;
    }
    // A connection of its own: the drags' messages to the proxy name the window they are for, and
    // SDL, reading its connection, would take them as its own.
    Display* display = XOpenDisplay(DisplayString(info.info.x11.display));
    if (display == nullptr) {
        close(wake[0]);
        close(wake[1]);
        return nullptr;
    }
    const Window target = info.info.x11.window;
    const Window proxy = XCreateWindow(display, DefaultRootWindow(display), -1, -1, 1, 1, 0, CopyFromParent, InputOnly,
                                       CopyFromParent, 0, nullptr);
    const long version = kXdndVersion;
    XChangeProperty(display, proxy, intern(display, "XdndAware"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&version), 1);
    // A proxy names itself too, which tells sources it is no window left from a program gone.
    const Atom proxy_atom = intern(display, "XdndProxy");
    for (const Window named : {proxy, target}) {
        XChangeProperty(display, named, proxy_atom, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&proxy), 1);
    }
    XSync(display, False);
    return std::make_unique<X11DropTarget>(display, target, proxy, files_timeout, wake);
}

void ignore_errors_about_gone_windows() {
    const XErrorHandler current = XSetErrorHandler(&handle_x_error);
    if (current != &handle_x_error) {
        previous_handler.store(current);
    }
}

} // namespace platform
