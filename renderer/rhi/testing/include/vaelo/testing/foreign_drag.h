#pragma once

// Files dragged onto a window from another program, for tests and test programs that run under
// Xvfb: another X client, with a connection and a window of its own as the drag's source, speaks
// the drag-and-drop protocol (XDND) to the window as a file manager does. The window meets the
// drop the way it meets a player's, including a source that quits before the window has answered
// it. Xlib stays inside; on Windows there is no such drag (connect says so).

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

struct SDL_Window;

namespace Vaelo::testing {

class ForeignDrag {
public:
    // Null, with `error` said, when there is no X server to connect to.
    static std::unique_ptr<ForeignDrag> connect(std::string& error);
    // The source goes away, its window gone for the server before this returns: whatever the
    // window answers it later is answered to a window that no longer exists.
    virtual ~ForeignDrag() = default;

    // How the source offers what it drags.
    enum class Types {
        // The file list's type among at most three, in the drag's first message.
        InMessage,
        // More than three: the window reads them from a list on the source's window.
        OnSourceWindow,
        // Text only, no list of files (a text dragged from an editor).
        NoFiles,
    };

    // Moves the pointer onto the middle of the window, as a drag moves it onto the window before
    // its drop. False, with `error` said, when the window is not an X11 window.
    virtual bool hover(SDL_Window* window, std::string& error) = 0;

    // Moves the pointer onto the middle of the window, as a drag moves it, then enters the window,
    // moves over it and drops `files` there, all at once: it does not wait for the window's
    // answers, as a source does whose player was quicker than a window held up by a box. The
    // messages go where the window says its drags are taken (its proxy), as sources send them.
    // False, with `error` said, when the window is not an X11 window or the server refused a
    // message.
    virtual bool drop(SDL_Window* window, const std::vector<std::filesystem::path>& files, Types types,
                      std::string& error) = 0;
    // The same without the drop: the drag stays over the window until `leave` takes it away.
    virtual bool drag_over(SDL_Window* window, const std::vector<std::filesystem::path>& files, Types types,
                           std::string& error) = 0;
    virtual bool leave(std::string& error) = 0;

    // Answers the window's requests for what was dropped until it says that the drop is done, for
    // up to `timeout` (whatever the window sent before the call is read, also with no time at
    // all). False, with `error` said, when it did not say so in time.
    virtual bool deliver(std::chrono::milliseconds timeout, std::string& error) = 0;
    // The same as a source that hung: it answers none of the requests.
    virtual bool hang_until_done(std::chrono::milliseconds timeout, std::string& error) = 0;
    // Answers the window's requests until it has handed what was dropped over once, for up to
    // `timeout`, and returns without waiting for the window to say the drop is done: the source,
    // or the player, moves on (drags again, quits). False, with `error` said, when nothing was
    // asked for in time or the window said first that the drop was done.
    virtual bool hand_over(std::chrono::milliseconds timeout, std::string& error) = 0;
    // What the window said the last time it said that a drop was done (deliver returned true):
    // that it took the drop. False before.
    virtual bool drop_taken() const = 0;
    // What deliver heard of the last drop: whether the window said, as the drag moved over it,
    // that a drop would be taken, and whether it asked for what was dropped.
    virtual bool drop_welcomed() const = 0;
    virtual bool files_asked_for() const = 0;
};

} // namespace Vaelo::testing
