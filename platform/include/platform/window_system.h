#pragma once

// The window system below SDL, where SDL leaves something to the program. On X11 the program
// answers other programs (a drag's source, a clipboard's requestor) whenever the main thread next
// takes events in, which a box or a file dialog may hold up for minutes: by then the other
// program may be gone, and the X server reports the answer to its window as an error, which
// Xlib's default handling turns into the end of the program. And SDL tells the source of every
// drop that its drop was taken as it hands the files over, before the program knows whether it
// installs them. On Windows neither can be helped: these do nothing there.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

struct SDL_Window;

namespace platform {

// Once SDL's video is up (SDL installs an X error handler of its own as its video starts, and
// puts back the one it found as it ends): an X protocol error about a window of another X
// client (BadWindow or BadDrawable on a resource that is not the connection's own) is told in
// one line each and ignored, as the window it names is gone; every other error goes on to the handler
// installed before, which ends the program as it did. SDL's short-lived handlers of its own
// (around calls it expects to fail) put this one back after them. Calling it again while it is
// installed changes nothing. It covers every connection of the program, DropTarget's too.
void ignore_errors_about_gone_windows();

// Takes the drops on a window in SDL's place, so that each drop's source hears what became of
// it: that the drop was taken only once the program says so, and that it was not when the
// program refuses it, when its files never come, or when the target ends first (the window
// closes, the program ends). On X11 the window names a window of the target's own, on a
// connection and a thread of its own, as the one that takes its drags (the drag-and-drop
// protocol's proxy); SDL sees none of them from then on. The thread answers a drag at once, also
// while a box holds the main thread: one that offers files (a list of file URIs, the kind SDL
// takes files in) is told that its drop would be taken, so that it comes and the program can
// tell the player what became of it; one that offers no files is told that it would not, and its
// drop, should it come all the same, is answered so with no word to the program. A drag already
// over the window at the start keeps talking to SDL until it leaves.
//
// The protocol's answer to a drop names only the window, so a source tells the answers to its
// drops on the window apart only while it has one drop in flight there: it takes any answer for
// its latest drag's. So a drag from a source whose earlier drop has not been answered yet is told
// that its drop would not be taken, and its drop, should it come all the same, is answered so at
// once and never installed (the program is told, to tell the player); and the answer of the
// earlier drop, known while such a drag is over the window, is told once that drag has left or
// was answered. A source window that goes away hears nothing more: another program's window may
// take its id.
class DropTarget {
public:
    using DropId = std::uint64_t;

    struct News {
        enum class Kind {
            // A drop that offers files was made. Its files come once they are asked for.
            Dropped,
            // The files of a drop they were asked for, in the order the source gave them (local
            // files only; the source may have named none).
            FilesCame,
        };
        Kind kind = Kind::Dropped;
        DropId drop = 0;
        // Dropped: SDL's clock when the drop reached the program (milliseconds, the low 32 bits,
        // as SDL stamps its events), though the main thread learns of it only later.
        std::uint32_t time = 0;
        std::vector<std::filesystem::path> files;
        // Dropped: made while an earlier drop of its source was not answered yet. Its source has
        // been told that it was not taken, and its files are never asked for.
        bool behind_unanswered_drop = false;
    };

    // How long a drop's source has to hand its files over once they are asked for: a source that
    // hung, or quit meanwhile, never does.
    static constexpr std::chrono::milliseconds kFilesTimeout{10000};

    // Null where the window system hands drops over without letting the program answer (Windows:
    // SDL takes drops through a message whose answer the system gives itself), or when the window
    // is none of its windows.
    static std::unique_ptr<DropTarget> start(SDL_Window* window,
                                             std::chrono::milliseconds files_timeout = kFilesTimeout);
    // The source of every drop not answered yet is told that it was not taken; the window takes
    // drags as it did before the start again. Any thread.
    virtual ~DropTarget() = default;

    // What came since the last call, in order. Main thread only, as SDL's events.
    virtual std::vector<News> take_news() = 0;
    // Waits until the target has heard everything the window system held for it by now, as SDL
    // takes in what the system holds when it pumps its events: the drops that reached the window
    // system before this call are stamped with a time before its return. Main thread only.
    virtual void take_in() = 0;
    // Asks the source of a drop for its files: they come as news, or, when they do not (within
    // the timeout), its source is told that the drop was not taken. Any thread.
    virtual void ask_for_files(DropId drop) = 0;
    // Tells the source of a drop whether it was taken, once: later answers, and answers to drops
    // already answered, change nothing. Any thread.
    virtual void answer(DropId drop, bool taken) = 0;
};

} // namespace platform
