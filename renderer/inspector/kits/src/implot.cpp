/*
 * Builds line plots in two stages: calls between BeginPlot and EndPlot gather settings and copies
 * of the samples, then EndPlot fits the axes, draws everything and handles the legend. Axis
 * ranges, line colours and hidden flags stay in the current context from frame to frame, keyed by
 * ImGui ids, while the collected lines are dropped after each plot. A context must be current
 * before plots are built or queried, and plots cannot be nested. The define has to come before the
 * ImGui headers, as the ImVec2 arithmetic below depends on it.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include "implot.h"

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include <imgui_internal.h>

namespace {

// Kept across frames, so a line retains its colour and its legend choice even if it is not plotted
// for a while.
struct PlotItem {
    ImU32 color = 0;
    bool hidden = false;
};

// Label and flags last until the next SetupAxis; the range lasts until SetupAxisLimits or a fit in
// EndPlot replaces it.
struct Axis {
    std::string label;
    ImPlotAxisFlags flags = 0;
    double minimum = 0.0;
    double maximum = 1.0;
};

struct Plot {
    // Set up at least once: ImPlotCond_Once settings no longer apply.
    bool initialized = false;
    Axis axes[ImAxis_COUNT];
    std::unordered_map<ImGuiID, PlotItem> items;
};

// One line collected between BeginPlot and EndPlot, its values in drawing order.
struct PendingLine {
    // Key into Plot::items and also the ImGui id of the legend entry.
    ImGuiID id = 0;
    std::string label;
    std::vector<double> values;
    double xscale = 1.0;
    double xstart = 0.0;
};

// The end of the text that is shown: "##" starts the hidden part of a label.
const char* labelEnd(const char* label) {
    // For "Frame##main" the result points at the first '#', so just "Frame" is shown.
    const char* hidden = std::strstr(label, "##");
    return hidden != nullptr ? hidden : label + std::strlen(label);
}

// Distinct line colours, in the order items first appear.
constexpr ImU32 palette[] = {
    IM_COL32(0, 114, 189, 255),  IM_COL32(217, 83, 25, 255),   IM_COL32(237, 177, 32, 255),
    IM_COL32(126, 47, 142, 255), IM_COL32(119, 172, 48, 255),  IM_COL32(77, 190, 238, 255),
    IM_COL32(162, 20, 47, 255),  IM_COL32(220, 220, 220, 255), IM_COL32(255, 128, 192, 255),
};

} // namespace

// The plots and titles persist; the other members describe the plot being built or the next item's
// hide request.
struct ImPlotContext {
    std::unordered_map<ImGuiID, Plot> plots;
    // Plot ids by title, for the test queries.
    std::unordered_map<std::string, ImGuiID> titles;
    // The plot between BeginPlot and EndPlot.
    Plot* current = nullptr;
    ImRect frame;
    std::string title;
    ImPlotFlags flags = 0;
    ImGuiID plotId = 0;
    std::vector<PendingLine> lines;
    bool hideNext = false;
    bool hideNextValue = false;
    ImPlotCond hideNextCond = ImPlotCond_None;
};

namespace ImPlot {

namespace {

ImPlotContext* currentContext = nullptr;

ImPlotContext& context() {
    IM_ASSERT(currentContext != nullptr && "no ImPlot context");
    return *currentContext;
}

} // namespace

ImPlotContext* CreateContext() {
    // The caller owns the context until it passes it to DestroyContext.
    auto* created = new ImPlotContext();
    if (currentContext == nullptr) {
        currentContext = created;
    }
    return created;
}

void DestroyContext(ImPlotContext* destroyed) {
    if (destroyed == nullptr) {
        destroyed = currentContext;
    }
    // Cleared before the delete so that no dangling current context remains. With neither an
    // argument nor a current context, the delete of null does nothing.
    if (destroyed == currentContext) {
        currentContext = nullptr;
    }
    delete destroyed;
}

ImPlotContext* GetCurrentContext() {
    return currentContext;
}

void SetCurrentContext(ImPlotContext* selected) {
    currentContext = selected;
}

bool BeginPlot(const char* titleId, const ImVec2& size, ImPlotFlags flags) {
    ImPlotContext& plotContext = context();
    IM_ASSERT(plotContext.current == nullptr && "BeginPlot inside a plot");
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) {
        return false;
    }
    // The id depends on the window's id stack, so equal titles in different windows are separate
    // plots.
    const ImGuiID id = window->GetID(titleId);
    const ImVec2 frameSize = ImGui::CalcItemSize(size, ImGui::GetContentRegionAvail().x, 300.0f);
    const ImRect frame(window->DC.CursorPos, window->DC.CursorPos + frameSize);
    // Space is reserved before the visibility test, so a clipped plot still takes up its place in
    // the layout and scrolling stays steady.
    ImGui::ItemSize(frame);
    if (!ImGui::ItemAdd(frame, id)) {
        return false;
    }
    // The pointer stays valid while other plots are added, since an unordered_map does not move
    // its elements on a rehash.
    plotContext.current = &plotContext.plots[id];
    // Stored under the full title, hidden part included. When windows share a title, queries find
    // the plot begun last.
    plotContext.titles[titleId] = id;
    plotContext.plotId = id;
    plotContext.frame = frame;
    plotContext.title.assign(titleId, labelEnd(titleId));
    plotContext.flags = flags;
    plotContext.lines.clear();
    // A hide request made before BeginPlot is dropped here, so HideNextItem belongs between
    // BeginPlot and its PlotLine.
    plotContext.hideNext = false;
    return true;
}

void SetupAxis(ImAxis axis, const char* label, ImPlotAxisFlags flags) {
    ImPlotContext& plotContext = context();
    IM_ASSERT(plotContext.current != nullptr && axis >= 0 && axis < ImAxis_COUNT);
    Axis& target = plotContext.current->axes[axis];
    target.label = label != nullptr ? std::string(label, labelEnd(label)) : std::string();
    target.flags = flags;
}

void SetupAxisLimits(ImAxis axis, double minimum, double maximum, ImPlotCond cond) {
    ImPlotContext& plotContext = context();
    IM_ASSERT(plotContext.current != nullptr && axis >= 0 && axis < ImAxis_COUNT);
    // initialized is set in EndPlot, so repeated calls during the plot's first frame still take
    // effect. The limits can be replaced there by the data, for X or for an auto-fitted Y.
    if (cond == ImPlotCond_Once && plotContext.current->initialized) {
        return;
    }
    plotContext.current->axes[axis].minimum = minimum;
    plotContext.current->axes[axis].maximum = maximum;
}

void HideNextItem(bool hidden, ImPlotCond cond) {
    ImPlotContext& plotContext = context();
    plotContext.hideNext = true;
    plotContext.hideNextValue = hidden;
    plotContext.hideNextCond = cond;
}

void PlotLine(const char* labelId, const double* values, int count, double xscale, double xstart, ImPlotLineFlags,
              int offset, int stride) {
    ImPlotContext& plotContext = context();
    IM_ASSERT(plotContext.current != nullptr && "PlotLine outside a plot");
    Plot& plot = *plotContext.current;
    // Seeded with the plot's id, so the same label in two plots gives two items. IsItemHidden
    // repeats this formula and must change with it.
    const ImGuiID id = ImHashStr(labelId, 0, plotContext.plotId);
    const auto [entry, isNew] = plot.items.try_emplace(id);
    PlotItem& item = entry->second;
    if (isNew) {
        // The new item is already counted, hence the - 1: the first gets colour 0, and with nine
        // colours the tenth starts again at 0.
        item.color = palette[(plot.items.size() - 1) % IM_ARRAYSIZE(palette)];
    }
    if (plotContext.hideNext && (isNew || plotContext.hideNextCond == ImPlotCond_Always)) {
        item.hidden = plotContext.hideNextValue;
    }
    // The request is used up by this line even when the condition kept it from applying.
    plotContext.hideNext = false;

    PendingLine line;
    line.id = id;
    line.label.assign(labelId, labelEnd(labelId));
    line.xscale = xscale;
    line.xstart = xstart;
    // The samples are copied, so the caller may change its ring before EndPlot. Without data the
    // line is still collected and keeps its legend entry.
    if (count > 0 && values != nullptr) {
        line.values.reserve(static_cast<std::size_t>(count));
        const auto* bytes = reinterpret_cast<const unsigned char*>(values);
        // Brings any offset into 0 to count - 1, as % keeps the sign of a negative one: with count
        // 5, -1 becomes 4 and 7 becomes 2.
        const int start = ((offset % count) + count) % count;
        for (int i = 0; i < count; i++) {
            const int slot = (start + i) % count;
            double value = 0.0;
            // The stride is in bytes and may leave a value unaligned, which memcpy allows. With
            // count 4 and start 2 the slots are read as 2, 3, 0, 1.
            std::memcpy(&value, bytes + static_cast<std::ptrdiff_t>(slot) * stride, sizeof(value));
            line.values.push_back(value);
        }
    }
    plotContext.lines.push_back(std::move(line));
}

// Goes through the lines three times: to find the ranges, to draw the curves and to build the
// legend. The ranges must be final before the tick texts are measured, because their width sets
// the left edge of the plot area.
void EndPlot() {
    ImPlotContext& plotContext = context();
    IM_ASSERT(plotContext.current != nullptr && "EndPlot without BeginPlot");
    Plot& plot = *plotContext.current;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImDrawList* drawList = window->DrawList;
    const ImGuiStyle& style = ImGui::GetStyle();
    const float lineHeight = ImGui::GetTextLineHeight();

    // X always spans the data; Y spans it when it fits itself and anything is shown.
    Axis& xAxis = plot.axes[ImAxis_X1];
    Axis& yAxis = plot.axes[ImAxis_Y1];
    // The limits start inverted, so a minimum still above its maximum later means that no data was
    // seen.
    double xMinimum = DBL_MAX;
    double xMaximum = -DBL_MAX;
    double yMinimum = DBL_MAX;
    double yMaximum = -DBL_MAX;
    for (const PendingLine& line : plotContext.lines) {
        if (line.values.empty()) {
            continue;
        }
        xMinimum = std::min(xMinimum, line.xstart);
        // The last sample's x: five values from 0 with a step of 0.5 end at 2. Taking xstart as
        // the low end relies on a step that is not negative.
        xMaximum = std::max(xMaximum, line.xstart + line.xscale * static_cast<double>(line.values.size() - 1));
        // Hidden lines count towards X but not Y, so toggling one can rescale the height without
        // shifting the time span.
        if (plot.items[line.id].hidden) {
            continue;
        }
        for (const double value : line.values) {
            yMinimum = std::min(yMinimum, value);
            yMaximum = std::max(yMaximum, value);
        }
    }
    if (xMinimum <= xMaximum) {
        xAxis.minimum = xMinimum;
        // A single sample would give a span of 0, so the range is widened to 1.
        xAxis.maximum = xMaximum > xMinimum ? xMaximum : xMinimum + 1.0;
    }
    if ((yAxis.flags & ImPlotAxisFlags_AutoFit) != 0 && yMinimum <= yMaximum) {
        // A flat line still gets a range to sit in.
        const double padding = yMaximum > yMinimum ? 0.0 : 0.5;
        // A constant 3 gives a range of 2.5 to 3.5. When every line is hidden or empty this block
        // is skipped and the previous range stays.
        yAxis.minimum = yMinimum - padding;
        yAxis.maximum = yMaximum + padding;
    }
    plot.initialized = true;

    // Frame, title, Y label and the two end ticks of Y, then the plot area.
    const ImRect& frame = plotContext.frame;
    drawList->AddRectFilled(frame.Min, frame.Max, ImGui::GetColorU32(ImGuiCol_FrameBg), style.FrameRounding);
    float top = frame.Min.y + style.FramePadding.y;
    if (!plotContext.title.empty()) {
        const ImVec2 titleSize = ImGui::CalcTextSize(plotContext.title.c_str());
        drawList->AddText(ImVec2(frame.GetCenter().x - titleSize.x * 0.5f, top), ImGui::GetColorU32(ImGuiCol_Text),
                          plotContext.title.c_str());
        top += lineHeight + style.ItemInnerSpacing.y;
    }
    char maximumText[32];
    char minimumText[32];
    std::snprintf(maximumText, sizeof(maximumText), "%g", yAxis.maximum);
    std::snprintf(minimumText, sizeof(minimumText), "%g", yAxis.minimum);
    // Room for the wider of the two tick texts, so neither runs into the plot area.
    const float tickWidth =
        std::max(ImGui::CalcTextSize(maximumText).x, ImGui::CalcTextSize(minimumText).x) + style.ItemInnerSpacing.x;
    float left = frame.Min.x + style.FramePadding.x;
    if (!yAxis.label.empty()) {
        drawList->AddText(ImVec2(left, frame.GetCenter().y - lineHeight * 0.5f), ImGui::GetColorU32(ImGuiCol_Text),
                          yAxis.label.c_str());
        left += ImGui::CalcTextSize(yAxis.label.c_str()).x + style.ItemInnerSpacing.x;
    }
    const ImRect area(ImVec2(left + tickWidth, top), frame.Max - style.FramePadding);
    drawList->AddText(ImVec2(left, area.Min.y), ImGui::GetColorU32(ImGuiCol_Text), maximumText);
    drawList->AddText(ImVec2(left, area.Max.y - lineHeight), ImGui::GetColorU32(ImGuiCol_Text), minimumText);
    drawList->AddRect(area.Min, area.Max, ImGui::GetColorU32(ImGuiCol_Border));

    const double xSpan = xAxis.maximum - xAxis.minimum;
    const double ySpan = yAxis.maximum - yAxis.minimum;
    // Maps data to pixels, turning Y over because screen Y grows downwards: in a range of 0 to 10,
    // the value 2.5 lands a quarter of the height above the bottom edge. A zero span maps to the
    // left or bottom edge instead of dividing by zero.
    const auto toScreen = [&](double x, double y) {
        const double u = xSpan != 0.0 ? (x - xAxis.minimum) / xSpan : 0.0;
        const double v = ySpan != 0.0 ? (y - yAxis.minimum) / ySpan : 0.0;
        return ImVec2(area.Min.x + static_cast<float>(u) * area.GetWidth(),
                      area.Max.y - static_cast<float>(v) * area.GetHeight());
    };
    // Cuts off curve parts outside a fixed Y range as well as legend entries that do not fit.
    drawList->PushClipRect(area.Min, area.Max, true);
    std::vector<ImVec2> points;
    for (const PendingLine& line : plotContext.lines) {
        const PlotItem& item = plot.items[line.id];
        if (item.hidden || line.values.size() < 2) {
            continue;
        }
        // Reuses the buffer's memory from one line to the next.
        points.clear();
        for (std::size_t i = 0; i < line.values.size(); i++) {
            points.push_back(toScreen(line.xstart + line.xscale * static_cast<double>(i), line.values[i]));
        }
        drawList->AddPolyline(points.data(), static_cast<int>(points.size()), item.color, ImDrawFlags_None, 1.0f);
    }

    // The legend: a click on an entry hides or shows its line.
    if ((plotContext.flags & ImPlotFlags_NoLegend) == 0) {
        ImVec2 cursor = area.Min + style.FramePadding;
        for (const PendingLine& line : plotContext.lines) {
            PlotItem& item = plot.items[line.id];
            const ImVec2 textSize = ImGui::CalcTextSize(line.label.c_str());
            // The clickable area covers the colour square, the gap and the text.
            const ImRect entry(cursor, cursor + ImVec2(lineHeight + style.ItemInnerSpacing.x + textSize.x, lineHeight));
            bool hovered = false;
            bool held = false;
            if (ImGui::ButtonBehavior(entry, line.id, &hovered, &held)) {
                // The curves are already drawn at this point, so the line itself and the fitted Y
                // range follow in the next frame.
                item.hidden = !item.hidden;
            }
            const ImU32 textColor = ImGui::GetColorU32(item.hidden ? ImGuiCol_TextDisabled : ImGuiCol_Text);
            drawList->AddRectFilled(cursor + ImVec2(2.0f, 2.0f), cursor + ImVec2(lineHeight - 2.0f, lineHeight - 2.0f),
                                    item.hidden ? ImGui::GetColorU32(ImGuiCol_TextDisabled) : item.color);
            drawList->AddText(cursor + ImVec2(lineHeight + style.ItemInnerSpacing.x, 0.0f), textColor,
                              line.label.c_str());
            cursor.y += lineHeight;
        }
    }
    drawList->PopClipRect();
    // Lets the next BeginPlot pass its assert.
    plotContext.current = nullptr;
    plotContext.lines.clear();
}

bool GetPlotState(const char* titleId, PlotState& state) {
    ImPlotContext& plotContext = context();
    const auto title = plotContext.titles.find(titleId);
    if (title == plotContext.titles.end()) {
        return false;
    }
    // at() finds its entry, because BeginPlot adds the plot before the title and neither is erased
    // while the context lives.
    const Plot& plot = plotContext.plots.at(title->second);
    // The range is written in EndPlot, so during a plot a fitted axis still reports the previous
    // frame's values.
    state.yMinimum = plot.axes[ImAxis_Y1].minimum;
    state.yMaximum = plot.axes[ImAxis_Y1].maximum;
    return true;
}

bool IsItemHidden(const char* titleId, const char* labelId) {
    ImPlotContext& plotContext = context();
    const auto title = plotContext.titles.find(titleId);
    if (title == plotContext.titles.end()) {
        return false;
    }
    const Plot& plot = plotContext.plots.at(title->second);
    const auto item = plot.items.find(ImHashStr(labelId, 0, title->second));
    // An item not plotted yet counts as shown, and the lookup uses find so that a query does not
    // create one.
    return item != plot.items.end() && item->second.hidden;
}

} // namespace ImPlot
