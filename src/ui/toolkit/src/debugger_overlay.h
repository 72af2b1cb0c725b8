#pragma once

// The debugger's overlay, as the context it is attached to drives it.

#include "ui_toolkit/element_document.h"

namespace Rml::Detail {

// After the context's layout: the overlay follows the hovered element (`everything`: the
// context laid everything out again).
void UpdateDebugger(Context& context, bool everything);
// After the context's documents: the overlay drawn over them while it is visible.
void RenderDebugger(Context& context);
// The context is going away: the debugger lets go of it.
void DetachDebugger(Context& context);
// The overlay's document while the debugger is attached (tests read what it shows); else null.
ElementDocument* DebuggerOverlay();

} // namespace Rml::Detail
