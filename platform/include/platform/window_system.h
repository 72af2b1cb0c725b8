#pragma once

// The window system below SDL, where SDL leaves something to the program. On X11 the program
// answers other programs (a drag's source, a clipboard's requestor) whenever the main thread next
// takes events in, which a box or a file dialog may hold up for minutes: by then the other
// program may be gone, and the X server reports the answer to its window as an error, which
// Xlib's default handling turns into the end of the program. And the files of a drop come from
// the program they are dragged from, after the drop itself: when it has gone, none come. On
// Windows neither arises: these do nothing there.

#include <cstdint>
#include <memory>

struct SDL_SysWMmsg;
struct SDL_Window;

namespace platform {

// Once SDL's video is up (SDL installs an X error handler of its own as its video starts, and
// puts back the one it found as it ends): an X protocol error about a window of another X
// client (BadWindow or BadDrawable on a resource that is not the connection's own) is told in
// one line each and ignored, as the window it names is gone; every other error goes on to the handler
// installed before, which ends the program as it did. SDL's short-lived handlers of its own
// (around calls it expects to fail) put this one back after them. Calling it again while it is
// installed changes nothing.
void ignore_errors_about_gone_windows();

// Whether drops are told by window-system messages (SDL_SYSWMEVENT, which the program then has
// SDL hand over) before the files of the drop arrive as SDL's drop events: on X11, where the
// moment of the drop and its files come apart.
bool drops_told_by_window_messages();

enum class DropMessage {
    NotADrop,
    // Another program dropped something on one of the program's windows. What it dropped follows
    // as SDL's drop events, once that program has sent it.
    Dropped,
    // The answer to the window's request for what a drop held: SDL hands over what came as drop
    // events at once, after this message.
    FilesCame,
    // What a drop held was asked for and nothing came (the program it came from is gone).
    // SDL may still hand over drop events at once, with the files of an earlier drop.
    NothingCame,
};

// What a window-system message says about drops, and the time of the drop it is about: a drop
// and the answer to the request for its files carry the same time, whichever other drops were
// made or answered between them (0 where the source gives none).
struct DropNews {
    DropMessage message = DropMessage::NotADrop;
    std::uint32_t time = 0;
    // For Dropped: the drag offered files (or text) in a kind SDL takes, so that SDL asks for
    // them and an answer follows. SDL ignores a drop of anything else.
    bool files_asked_for = false;
};

// What a window-system message that SDL handed over (an SDL_SYSWMEVENT's) says about drops.
DropNews drop_message(const SDL_SysWMmsg* message);

// Refuses every drop on a window from its start to its end, telling each drop's source so, where
// the window system lets the program say it: for a program that takes no drops for a while (the
// game, once it runs, installs no mods). SDL cannot: it tells the source of every drop it hands
// over that the drop was taken. On X11 the window names a window of this refusal's own as the one
// that takes its drags (the protocol's proxy), from the start on: drags that enter the window from
// then on are answered that a drop would be taken, so that the drop comes and can be told, and each
// drop that it was not (its files are never asked for); SDL sees none of them. A drag already over
// the window keeps talking to SDL until it leaves.
class DropRefusal {
public:
    // Null where the window system hands drops over without letting the program answer (Windows:
    // SDL takes drops through a message whose answer it gives itself), or when the window is none
    // of its windows.
    static std::unique_ptr<DropRefusal> start(SDL_Window* window);
    // The window takes drags as it did before the start again.
    virtual ~DropRefusal() = default;

    // Answers what drags and drops came since the last call; how many drops were refused. Main
    // thread only, as SDL's events.
    virtual int answer_drops() = 0;
};

} // namespace platform
