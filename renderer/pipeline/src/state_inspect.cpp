/*
 * Keeps one process-wide editor callback in an atomic, so setting and reading it need no lock;
 * inspecting calls it if set.
 */
#include <atomic>

#include "vaelo/game_editor_entry.h"
#include "vaelo/state.h"

namespace Vaelo {

namespace {

std::atomic<GameEditor> installedEditor{nullptr};

} // namespace

void setGameEditor(GameEditor editor) {
    installedEditor.store(editor);
}

GameEditor getGameEditor() {
    return installedEditor.load();
}

void State::inspect() {
    if (const GameEditor editor = getGameEditor()) {
        editor(*this);
    }
}

} // namespace Vaelo
