#include "platform/window_system.h"

#include <SDL_syswm.h>

// After SDL's headers: Xlib's macros (None, Bool, Status) would clash with names in them.
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>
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
    Atom drop = 0;
    Atom selection = 0;
};

DropAtoms drop_atoms(Display* display) {
    static std::mutex mutex;
    static DropAtoms atoms;
    const std::lock_guard lock(mutex);
    if (atoms.display != display) {
        atoms.display = display;
        atoms.drop = XInternAtom(display, "XdndDrop", False);
        atoms.selection = XInternAtom(display, "XdndSelection", False);
    }
    return atoms;
}

} // namespace

void ignore_errors_about_gone_windows() {
    const XErrorHandler current = XSetErrorHandler(&handle_x_error);
    if (current != &handle_x_error) {
        previous_handler.store(current);
    }
}

bool drops_told_by_window_messages() {
    return true;
}

DropMessage drop_message(const SDL_SysWMmsg* message) {
    if (message == nullptr || message->subsystem != SDL_SYSWM_X11) {
        return DropMessage::NotADrop;
    }
    const XEvent& event = message->msg.x11.event;
    if (event.type == ClientMessage) {
        return event.xclient.message_type == drop_atoms(event.xany.display).drop ? DropMessage::Dropped
                                                                                 : DropMessage::NotADrop;
    }
    // The answer to the request for a drop's files: without a property to read them from, SDL
    // has nothing to hand over.
    if (event.type == SelectionNotify && event.xselection.property == None &&
        event.xselection.selection == drop_atoms(event.xany.display).selection) {
        return DropMessage::NothingCame;
    }
    return DropMessage::NotADrop;
}

} // namespace platform
