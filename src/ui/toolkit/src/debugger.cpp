#include "ui_toolkit/debugger.h"

namespace Rml::Debugger {
namespace {

struct DebuggerState {
    Context* context = nullptr;
    bool visible = false;
};

DebuggerState& State() {
    static DebuggerState state;
    return state;
}

} // namespace

bool Initialise(Context* context) {
    DebuggerState& state = State();
    if (!context || state.context)
        return false;
    state.context = context;
    state.visible = false;
    return true;
}

void Shutdown() {
    State() = DebuggerState();
}

void SetVisible(bool visibility) {
    DebuggerState& state = State();
    state.visible = state.context && visibility;
}

bool IsVisible() {
    return State().visible;
}

} // namespace Rml::Debugger
