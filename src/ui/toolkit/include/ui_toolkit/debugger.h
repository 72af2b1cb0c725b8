#pragma once

// The developer overlay over one context (toggled with F8 by the UI).

namespace Rml {
class Context;
namespace Debugger {
// Attaches the overlay to `context`; false when it is already attached or the context is null.
bool Initialise(Context* context);
void Shutdown();
void SetVisible(bool visibility);
bool IsVisible();
} // namespace Debugger
} // namespace Rml
