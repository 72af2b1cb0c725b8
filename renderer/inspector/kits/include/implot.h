#pragma once

// Plots for the inspector's windows, on Dear ImGui. This build carries the context handling the
// overlay needs; the plotting calls come with the windows that draw plots.

struct ImPlotContext;

namespace ImPlot {

// A new context; it becomes the current one when there is none.
ImPlotContext* CreateContext();
// Destroys `context` (null: the current one); the current context is cleared when it goes.
void DestroyContext(ImPlotContext* context = nullptr);
ImPlotContext* GetCurrentContext();
void SetCurrentContext(ImPlotContext* context);

} // namespace ImPlot
