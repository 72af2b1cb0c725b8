/*
 * Plays the source side of an X11 drag and drop (the XDND protocol) over a connection of its own,
 * so that a window meets the drag as one from another program. A drag goes out in one go, without
 * waiting for the window's replies; a separate waiting call then reads those replies and, where it
 * is meant to, hands over the file list. Starting a drag clears what is known of the window's
 * answers and the waits fill it in, so the getters tell about a drag only once a wait has run
 * after it.
 */
#include "vaelo/testing/foreign_drag.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <poll.h>

#include <algorithm>
#include <map>

// Last: Xlib's macros (None, Bool, Status) would clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace Vaelo::testing {
namespace {

// The protocol version the source speaks, which SDL's windows take.
constexpr long kXdndVersion = 5;

std::string fileUri(const std::filesystem::path& file) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const char byte : file.string()) {
        // Unsigned, because a plain char may be negative for bytes above 127 and would then index
        // kHex out of range. Byte 0xC3 gives 12 and 3, so "%C3".
        const auto c = static_cast<unsigned char>(byte);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            uri += byte;
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    return uri;
}

class X11ForeignDrag final : public ForeignDrag {
public:
    // Takes over the connection, which the destructor closes. The source window is never mapped:
    // it owns the selection and is where the target's replies arrive.
    explicit X11ForeignDrag(Display* display)
        : display_(display), source_(XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0)) {}
    ~X11ForeignDrag() override {
        // Gone for the server before this returns, not whenever it notices the connection close.
        XDestroyWindow(display_, source_);
        XSync(display_, False);
        XCloseDisplay(display_);
    }

    // Only moves the pointer and sends no drag message. The sync makes the server carry out the
    // move before this returns.
    bool hover(SDL_Window* window, std::string& error) override {
        Window target = 0;
        int rootX = 0;
        int rootY = 0;
        if (!pointAt(window, target, rootX, rootY, error)) {
            return false;
        }
        XSync(display_, False);
        return true;
    }

    bool drop(SDL_Window* window, const std::vector<std::filesystem::path>& files, Types types,
              std::string& error) override {
        return dragOver(window, files, types, true, error);
    }
    bool drag_over(SDL_Window* window, const std::vector<std::filesystem::path>& files, Types types,
                   std::string& error) override {
        return dragOver(window, files, types, false, error);
    }
    // Goes to the windows the last drag noted, so a drag has to have been sent before it.
    bool leave(std::string& error) override {
        const bool sent = send(over_, overTarget_, "XdndLeave", {static_cast<long>(source_), 0, 0, 0, 0});
        XSync(display_, False);
        if (!sent) {
            error = "the X server did not take the drag's message";
        }
        return sent;
    }

    bool deliver(std::chrono::milliseconds timeout, std::string& error) override {
        return until(Until::Done, timeout, true, error);
    }
    // A request for the files is noted but left unanswered, so the window is kept waiting for its
    // data; true only if it reports the drop done all the same.
    bool hang_until_done(std::chrono::milliseconds timeout, std::string& error) override {
        return until(Until::Done, timeout, false, error);
    }
    // Returns once a request is answered, without waiting for the window to finish; a later
    // deliver() can still collect that.
    bool hand_over(std::chrono::milliseconds timeout, std::string& error) override {
        if (!until(Until::HandedOver, timeout, true, error)) {
            return false;
        }
        // The wait also ends well when the window finishes first, and done_ tells that case apart.
        if (done_) {
            error = "the window said that the drop was done before it asked for what was dropped";
            return false;
        }
        return true;
    }

    bool drop_taken() const override { return taken_; }
    bool drop_welcomed() const override { return welcomed_; }
    bool files_asked_for() const override { return asked_; }

private:
    // What ends a wait: the window's finished message, or an answered request for the data. The
    // finished message ends either kind.
    enum class Until { Done, HandedOver };

    bool dragOver(SDL_Window* window, const std::vector<std::filesystem::path>& files, Types types, bool drops,
                  std::string& error) {
        Window target = 0;
        int rootX = 0;
        int rootY = 0;
        if (!pointAt(window, target, rootX, rootY, error)) {
            return false;
        }
        uriList_.clear();
        for (const std::filesystem::path& file : files) {
            uriList_ += fileUri(file) + "\r\n";
        }
        // Claimed before the first message, because the window may ask for the data as soon as it
        // sees the drag and the server passes that request to the selection's owner.
        XSetSelectionOwner(display_, atom("XdndSelection"), source_, CurrentTime);

        const long uriListType = static_cast<long>(atom("text/uri-list"));
        // The enter message has room for three types, with 0 for an unused place. A longer list is
        // a property of the source window, announced by the lowest bit of the message's flags.
        long offered[3] = {uriListType, 0, 0};
        long moreThanThree = 0;
        if (types == Types::NoFiles) {
            offered[0] = static_cast<long>(atom("text/plain"));
        } else if (types == Types::OnSourceWindow) {
            // The file type stands last of four and the message's own places stay 0, so the window
            // finds it only by reading the property. Format 32 takes its data as an array of
            // longs, which Atom matches.
            const Atom list[] = {atom("text/x-moz-url"), atom("UTF8_STRING"), atom("STRING"), atom("text/uri-list")};
            XChangeProperty(display_, source_, atom("XdndTypeList"), XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(list), 4);
            offered[0] = 0;
            moreThanThree = 1;
        }

        const long source = static_cast<long>(source_);
        const Window to = takerOf(target);
        over_ = to;
        overTarget_ = target;
        taken_ = false;
        welcomed_ = false;
        asked_ = false;
        // The version sits in the top byte: 5 with the long-list bit is 0x05000001. The position
        // packs x above y: 640, 360 becomes 0x02800168. The first message that fails stops the
        // rest.
        const bool sent = send(to, target, "XdndEnter",
                               {source, (kXdndVersion << 24) | moreThanThree, offered[0], offered[1], offered[2]}) &&
                          send(to, target, "XdndPosition",
                               {source, 0, (static_cast<long>(rootX) << 16) | rootY, CurrentTime,
                                static_cast<long>(atom("XdndActionCopy"))}) &&
                          (!drops || send(to, target, "XdndDrop", {source, 0, CurrentTime, 0, 0}));
        XSync(display_, False);
        if (!sent) {
            error = "the X server did not take the drag's messages";
        }
        return sent;
    }

    bool until(Until what, std::chrono::milliseconds timeout, bool answers, std::string& error) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // Reset for each wait, while the other answers carry over, so a deliver() after
        // hand_over() still knows that the files were asked for.
        done_ = false;
        // Everything the window sent before this call is read, however short the timeout.
        XSync(display_, False);
        for (;;) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == SelectionRequest) {
                    asked_ = true;
                    if (answers) {
                        answer(event.xselectionrequest);
                        if (what == Until::HandedOver) {
                            return true;
                        }
                    }
                } else if (event.type == ClientMessage && event.xclient.message_type == atom("XdndStatus")) {
                    // The lowest bit says whether the window would accept a drop here; a later
                    // status replaces an earlier one.
                    welcomed_ = (event.xclient.data.l[1] & 1) != 0;
                } else if (event.type == ClientMessage && event.xclient.message_type == atom("XdndFinished")) {
                    taken_ = (event.xclient.data.l[1] & 1) != 0;
                    done_ = true;
                    return true;
                }
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // The cast drops fractions, so less than a whole millisecond left counts as time out.
            if (left.count() <= 0) {
                error = what == Until::Done ? "the window did not say within " + std::to_string(timeout.count()) +
                                                  " ms that the drop was done"
                                            : "the window did not ask within " + std::to_string(timeout.count()) +
                                                  " ms for what was dropped";
                return false;
            }
            pollfd connection{ConnectionNumber(display_), POLLIN, 0};
            // Sleeps until the server sends something, but at most 50 ms before looking again; the
            // cap also keeps a very long timeout within int.
            poll(&connection, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
        }
    }

    // The window that takes `target`'s drags: the proxy it names, when that proxy names itself
    // too (else it is one left from a program gone), or `target` itself.
    Window takerOf(Window target) {
        const auto named = [&](Window window) -> Window {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0;
            unsigned long left = 0;
            unsigned char* data = nullptr;
            Window proxy = 0;
            if (XGetWindowProperty(display_, window, atom("XdndProxy"), 0, 1, False, XA_WINDOW, &type, &format, &count,
                                   &left, &data) == Success &&
                data != nullptr) {
                if (format == 32 && count == 1) {
                    // Xlib returns format 32 items as longs, whatever their size on the wire,
                    // hence the unsigned long.
                    proxy = static_cast<Window>(*reinterpret_cast<const unsigned long*>(data));
                }
                XFree(data);
            }
            return proxy;
        };
        const Window proxy = named(target);
        return proxy != 0 && named(proxy) == proxy ? proxy : target;
    }

    // The pointer onto the middle of the window; its X window and that point on the screen.
    bool pointAt(SDL_Window* window, Window& target, int& rootX, int& rootY, std::string& error) {
        SDL_SysWMinfo info;
        // SDL reads the version from the structure, so it must be filled in before the query.
        SDL_VERSION(&info.version);
        if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
            error = "the window is not an X11 window";
            return false;
        }
        // Window ids belong to the server, so the one SDL made on its connection works on this
        // one.
        target = info.info.x11.window;
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display_, target, &attributes) == 0) {
            error = "the window's size cannot be read";
            return false;
        }
        const int x = attributes.width / 2;
        const int y = attributes.height / 2;
        // With no source window given, the pointer moves from wherever it is. In a 640 by 480
        // window it lands on 320, 240, which is 420, 290 on the screen if the window's corner is
        // at 100, 50.
        XWarpPointer(display_, 0, target, 0, 0, 0, 0, x, y);
        Window child = 0;
        XTranslateCoordinates(display_, target, DefaultRootWindow(display_), x, y, &rootX, &rootY, &child);
        return true;
    }

    // Keeps each atom after its first lookup, which costs a round trip to the server.
    Atom atom(const char* name) {
        auto [it, added] = atoms_.try_emplace(name, 0);
        if (added) {
            it->second = XInternAtom(display_, name, False);
        }
        return it->second;
    }

    // A message about a drag over `target`, sent to the window that takes its drags.
    bool send(Window to, Window target, const char* type, std::initializer_list<long> data) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        // Names the target even when the message goes to its proxy, which can tell from it whose
        // drag this is.
        event.xclient.window = target;
        event.xclient.message_type = atom(type);
        event.xclient.format = 32;
        // The message holds five longs, so the list must not be longer.
        std::copy(data.begin(), data.end(), event.xclient.data.l);
        return XSendEvent(display_, to, False, NoEventMask, &event) != 0;
    }

    // What a file manager does: the list of files as the property the window asked for.
    void answer(const XSelectionRequestEvent& request) {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        // No property means a refusal. It stands unless the file list was asked for, so that a
        // request for another type gets a reply too.
        reply.xselection.property = 0;
        if (request.target == atom("text/uri-list") && request.property != 0) {
            // Written before the notification goes out, since the window reads the property on
            // receiving it.
            XChangeProperty(display_, request.requestor, request.property, request.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(uriList_.data()), static_cast<int>(uriList_.size()));
            reply.xselection.property = request.property;
        }
        XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
        // The wait may return right after this, with nothing else to push the reply out.
        XFlush(display_);
    }

    Display* display_;
    Window source_;
    std::map<std::string, Atom> atoms_;
    // Kept after the drag is sent, because the window asks for it later, during a wait.
    std::string uriList_;
    // Where the last drag went: the window that takes the target's drags, and the target.
    Window over_ = 0;
    Window overTarget_ = 0;
    bool taken_ = false;
    bool welcomed_ = false;
    bool asked_ = false;
    bool done_ = false;
};

} // namespace

std::unique_ptr<ForeignDrag> ForeignDrag::connect(std::string& error) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        error = "cannot open a connection to the X server";
        return nullptr;
    }
    return std::make_unique<X11ForeignDrag>(display);
}

} // namespace Vaelo::testing
