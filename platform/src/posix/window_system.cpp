#include "platform/window_system.h"

#include <SDL_syswm.h>

// After SDL's headers: Xlib's macros (None, Bool, Status) would clash with names in them.
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <mutex>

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

// The atoms of the drag-and-drop protocol on one connection, asked for once.
struct DropAtoms {
    Display* display = nullptr;
    Atom enter = 0;
    Atom drop = 0;
    Atom selection = 0;
    Atom type_list = 0;
    // The kinds of what is dragged that SDL takes, as it picks them: the first of them offered.
    Atom uri_list = 0;
    Atom plain_text = 0;
};

DropAtoms drop_atoms(Display* display) {
    static std::mutex mutex;
    static DropAtoms atoms;
    const std::lock_guard lock(mutex);
    if (atoms.display != display) {
        atoms.display = display;
        atoms.enter = XInternAtom(display, "XdndEnter", False);
        atoms.drop = XInternAtom(display, "XdndDrop", False);
        atoms.selection = XInternAtom(display, "XdndSelection", False);
        atoms.type_list = XInternAtom(display, "XdndTypeList", False);
        atoms.uri_list = XInternAtom(display, "text/uri-list", False);
        atoms.plain_text = XInternAtom(display, "text/plain", False);
    }
    return atoms;
}

bool takes(const DropAtoms& atoms, Atom type) {
    return type != None && (type == atoms.uri_list || type == atoms.plain_text);
}

// Whether the drag a drag's first message (XdndEnter) begins offers a kind SDL takes, as SDL
// reads it from the same message: among the three types in it, or, for more, from the list on the
// source's window (none when that window has gone, as for SDL, which read it moments before).
bool offers_what_sdl_takes(const XClientMessageEvent& enter, const DropAtoms& atoms) {
    if ((enter.data.l[1] & 1) == 0) {
        return takes(atoms, static_cast<Atom>(enter.data.l[2])) || takes(atoms, static_cast<Atom>(enter.data.l[3])) ||
               takes(atoms, static_cast<Atom>(enter.data.l[4]));
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    const Window source = static_cast<Window>(enter.data.l[0]);
    constexpr long kMostTypes = 4096;
    if (XGetWindowProperty(enter.display, source, atoms.type_list, 0, kMostTypes, False, AnyPropertyType, &type,
                           &format, &count, &left, &data) != Success ||
        data == nullptr) {
        return false;
    }
    bool offered = false;
    if (format == 32) {
        const auto* types = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < count && !offered; ++i) {
            offered = takes(atoms, static_cast<Atom>(types[i]));
        }
    }
    XFree(data);
    return offered;
}

// For each window of the program, whether the last drag that entered it offered what SDL takes:
// SDL asks for a drop's files only then. Main thread only, as SDL's events.
std::map<Window, bool>& drags_offering_files() {
    static std::map<Window, bool> drags;
    return drags;
}

// The protocol version the proxy speaks: the first whose answer to a drop says whether it was
// taken.
constexpr long kXdndVersion = 5;

class X11DropRefusal final : public DropRefusal {
public:
    X11DropRefusal(Display* display, Window target, Window proxy)
        : display_(display), target_(target), proxy_(proxy), proxy_atom_(XInternAtom(display, "XdndProxy", False)),
          position_(XInternAtom(display, "XdndPosition", False)), status_(XInternAtom(display, "XdndStatus", False)),
          drop_(XInternAtom(display, "XdndDrop", False)), finished_(XInternAtom(display, "XdndFinished", False)),
          copy_(XInternAtom(display, "XdndActionCopy", False)) {}

    ~X11DropRefusal() override {
        // The window may be gone already (SDL's video ended first): the error that says so is told
        // and ignored, as for any window of another client.
        XDeleteProperty(display_, target_, proxy_atom_);
        XDestroyWindow(display_, proxy_);
        XSync(display_, False);
        XCloseDisplay(display_);
    }

    int answer_drops() override {
        int refused = 0;
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type != ClientMessage || event.xclient.format != 32) {
                continue;
            }
            // A source that has gone meanwhile gets its answer all the same: the error is ignored.
            const auto source = static_cast<Window>(event.xclient.data.l[0]);
            if (event.xclient.message_type == position_) {
                // A drop would be taken, as at any other time, so that the player who makes it is
                // told why nothing came of it.
                answer(source, status_, {static_cast<long>(target_), 1, 0, 0, static_cast<long>(copy_)});
            } else if (event.xclient.message_type == drop_) {
                answer(source, finished_, {static_cast<long>(target_), 0, None, 0, 0});
                ++refused;
            }
        }
        XFlush(display_);
        return refused;
    }

private:
    void answer(Window source, Atom type, std::initializer_list<long> data) {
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
    Atom proxy_atom_;
    Atom position_;
    Atom status_;
    Atom drop_;
    Atom finished_;
    Atom copy_;
};

} // namespace

std::unique_ptr<DropRefusal> DropRefusal::start(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        return nullptr;
    }
    // A connection of its own: the drags' messages to the proxy name the window they are for, and
    // SDL, reading its connection, would take them as its own.
    Display* display = XOpenDisplay(DisplayString(info.info.x11.display));
    if (display == nullptr) {
        return nullptr;
    }
    const Window target = info.info.x11.window;
    Window proxy = XCreateWindow(display, DefaultRootWindow(display), -1, -1, 1, 1, 0, CopyFromParent, InputOnly,
                                 CopyFromParent, 0, nullptr);
    const long version = kXdndVersion;
    XChangeProperty(display, proxy, XInternAtom(display, "XdndAware", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&version), 1);
    // A proxy names itself too, which tells sources it is no window left from a program gone.
    const Atom proxy_atom = XInternAtom(display, "XdndProxy", False);
    for (const Window named : {proxy, target}) {
        XChangeProperty(display, named, proxy_atom, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&proxy), 1);
    }
    XSync(display, False);
    return std::make_unique<X11DropRefusal>(display, target, proxy);
}

void ignore_errors_about_gone_windows() {
    const XErrorHandler current = XSetErrorHandler(&handle_x_error);
    if (current != &handle_x_error) {
        previous_handler.store(current);
    }
}

bool drops_told_by_window_messages() {
    return true;
}

DropNews drop_message(const SDL_SysWMmsg* message) {
    if (message == nullptr || message->subsystem != SDL_SYSWM_X11) {
        return {};
    }
    const XEvent& event = message->msg.x11.event;
    const DropAtoms atoms = drop_atoms(event.xany.display);
    if (event.type == ClientMessage && event.xclient.message_type == atoms.enter) {
        drags_offering_files()[event.xclient.window] = offers_what_sdl_takes(event.xclient, atoms);
        return {};
    }
    // The drop's time, which the window hands on in its request for the files (32-bit server
    // time, as every X timestamp).
    if (event.type == ClientMessage && event.xclient.message_type == atoms.drop) {
        const auto entered = drags_offering_files().find(event.xclient.window);
        return {DropMessage::Dropped, static_cast<std::uint32_t>(event.xclient.data.l[2]),
                entered != drags_offering_files().end() && entered->second};
    }
    // The answer to the request for a drop's files: without a property to read them from, SDL
    // has nothing to hand over.
    if (event.type == SelectionNotify && event.xselection.selection == atoms.selection) {
        return {event.xselection.property == None ? DropMessage::NothingCame : DropMessage::FilesCame,
                static_cast<std::uint32_t>(event.xselection.time)};
    }
    return {};
}

} // namespace platform
