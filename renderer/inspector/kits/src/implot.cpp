#include "implot.h"

struct ImPlotContext {
    // Nothing is plotted yet; the record exists so that contexts keep their identity.
    int unused = 0;
};

namespace ImPlot {

namespace {

ImPlotContext* currentContext = nullptr;

} // namespace

ImPlotContext* CreateContext() {
    auto* context = new ImPlotContext();
    if (currentContext == nullptr) {
        currentContext = context;
    }
    return context;
}

void DestroyContext(ImPlotContext* context) {
    if (context == nullptr) {
        context = currentContext;
    }
    if (context == currentContext) {
        currentContext = nullptr;
    }
    delete context;
}

ImPlotContext* GetCurrentContext() {
    return currentContext;
}

void SetCurrentContext(ImPlotContext* context) {
    currentContext = context;
}

} // namespace ImPlot
