#pragma once

// Plots for the inspector's windows, on Dear ImGui: line plots of sample rings with one labelled
// Y axis and a legend whose entries hide and show their lines. A plot is built between
// BeginPlot and EndPlot; its lines are collected first and drawn by EndPlot, so the Y axis can
// fit the data of the same frame.

#include <imgui.h>

struct ImPlotContext;

typedef int ImAxis;
typedef int ImPlotAxisFlags;
typedef int ImPlotCond;
typedef int ImPlotFlags;
typedef int ImPlotLineFlags;

enum ImAxis_ {
    ImAxis_X1 = 0,
    ImAxis_Y1 = 1,
    ImAxis_COUNT = 2,
};

enum ImPlotAxisFlags_ {
    ImPlotAxisFlags_None = 0,
    // The axis range follows the visible data every frame.
    ImPlotAxisFlags_AutoFit = 1 << 11,
};

enum ImPlotCond_ {
    ImPlotCond_None = 0,
    // Every frame.
    ImPlotCond_Always = 1,
    // Only the first time the plot or item is seen.
    ImPlotCond_Once = 2,
};

enum ImPlotFlags_ {
    ImPlotFlags_None = 0,
    ImPlotFlags_NoLegend = 1 << 1,
};

enum ImPlotLineFlags_ {
    ImPlotLineFlags_None = 0,
};

namespace ImPlot {

// A new context; it becomes the current one when there is none.
ImPlotContext* CreateContext();
// Destroys `context` (null: the current one); the current context is cleared when it goes.
void DestroyContext(ImPlotContext* context = nullptr);
ImPlotContext* GetCurrentContext();
void SetCurrentContext(ImPlotContext* context);

// Starts a plot named `titleId` (text after "##" is not shown) of `size` (a width of 0 or less
// is the available width minus its magnitude, as ImGui items do; a height of 0 is 300 pixels).
// False when the plot is not visible; EndPlot is then not called.
bool BeginPlot(const char* titleId, const ImVec2& size = ImVec2(-1.0f, 0.0f), ImPlotFlags flags = 0);
// Draws the frame, the axes, the collected lines and the legend, and takes legend clicks.
void EndPlot();

// Labels an axis and sets its flags; between BeginPlot and the first PlotLine.
void SetupAxis(ImAxis axis, const char* label = nullptr, ImPlotAxisFlags flags = 0);
// The axis range; with ImPlotCond_Once only the first time this plot is set up.
void SetupAxisLimits(ImAxis axis, double minimum, double maximum, ImPlotCond cond = ImPlotCond_Once);

// Hides the next item; with ImPlotCond_Once only when that item is new, so the legend can show
// it again.
void HideNextItem(bool hidden = true, ImPlotCond cond = ImPlotCond_Once);
// A line through `count` values at x = xstart + i * xscale, read from the ring `values` starting
// at `offset` (wrapping), every `stride` bytes. Its legend entry is `labelId` (text after "##" is
// not shown).
void PlotLine(const char* labelId, const double* values, int count, double xscale = 1.0, double xstart = 0.0,
              ImPlotLineFlags flags = 0, int offset = 0, int stride = sizeof(double));

// What the last EndPlot drew, for tests: the Y range and whether the named item was shown.
struct PlotState {
    double yMinimum = 0.0;
    double yMaximum = 0.0;
};
// The Y range of the plot `titleId` as it was last drawn; false when there is no such plot.
bool GetPlotState(const char* titleId, PlotState& state);
// Whether the item `labelId` of the plot `titleId` is hidden; false when unknown.
bool IsItemHidden(const char* titleId, const char* labelId);

} // namespace ImPlot
