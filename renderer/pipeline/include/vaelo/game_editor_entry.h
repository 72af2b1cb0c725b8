#pragma once

// Where the State finds its Game editor window. The window reads the debugger, the application
// and the caches, all above the frame pipeline, so it lives in a library of its own that the
// program installs once at start; `State::inspect` calls what is installed.

namespace Vaelo {

class State;

// Draws one frame of the Game editor for the State.
using GameEditor = void (*)(State& state);

// Null removes the editor. Safe from any thread.
void setGameEditor(GameEditor editor);
// Null when none is installed.
GameEditor getGameEditor();

} // namespace Vaelo
