// The developer overlay: an outline around the hovered element and a panel naming it (tag, id,
// classes, pseudo-classes and box). Its document lies outside the context's documents, so the
// pointer never hovers it and it is drawn over everything.

#include "ui_toolkit/debugger.h"

#include "debugger_overlay.h"
#include "element_geometry.h"
#include "layout_engine.h"
#include "ui_toolkit/context.h"

#include <cstdio>
#include <memory>

namespace Rml {
namespace {

// One state serves the whole process, so only one context can be debugged at a time. `outline` and
// `panel` point into the tree that `overlay` owns and are good only as long as it is; replacing
// the whole struct clears all three together.
struct DebuggerState {
    Context* context = nullptr;
    bool visible = false;
    std::unique_ptr<ElementDocument> overlay;
    Element* outline = nullptr;
    Element* panel = nullptr;
    String shown; // what the overlay shows now, to change it only when that changes
    bool laid_out = false;
};

// Never destroyed: a context that the static teardown at exit takes down still detaches from
// it then, whatever order the teardown runs in.
DebuggerState& State() {
    static DebuggerState* const state = new DebuggerState;
    return *state;
}

// Both children start undisplayed, so nothing shows until UpdateDebugger finds a hovered element
// and switches them to block.
void BuildOverlay(DebuggerState& state) {
    state.overlay = std::make_unique<ElementDocument>("body");
    state.overlay->SetProperty("width", "100%");
    state.overlay->SetProperty("height", "100%");
    state.outline = state.overlay->AppendChild(std::make_unique<Element>("div"));
    for (auto [name, value] : {std::pair{"position", "absolute"}, {"border", "1px #ffdc00"}, {"display", "none"}})
        state.outline->SetProperty(name, value);
    state.panel = state.overlay->AppendChild(std::make_unique<Element>("div"));
    for (auto [name, value] : {std::pair{"position", "absolute"},
                               {"left", "8px"},
                               {"bottom", "8px"},
                               {"padding", "6px"},
                               {"background-color", "#000000d0"},
                               {"color", "#ffffff"},
                               {"font-size", "14px"},
                               {"white-space", "pre"},
                               {"display", "none"}})
        state.panel->SetProperty(name, value);
}

String OrNone(const String& text) {
    return text.empty() ? String("(none)") : text;
}

// The separator goes before each name but the first: {"hover", "active"} gives "hover active", and
// an empty list gives "(none)".
String Joined(const StringList& names) {
    String joined;
    for (const String& name : names)
        joined += (joined.empty() ? "" : " ") + name;
    return OrNone(joined);
}

// %g keeps six significant digits and drops trailing zeros, so 12.50 prints as 12.5 and 100 as
// 100.
String Number(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

} // namespace

namespace Detail {

void UpdateDebugger(Context& context, bool everything) {
    DebuggerState& state = State();
    if (state.context != &context || !state.visible)
        return;
    Element* hovered = context.GetHoverElement();
    StringList lines;
    Vector2f position, size;
    if (hovered) {
        // Taken even when the text turns out unchanged, because the text itself contains them.
        // With nothing hovered neither value is read.
        position = {hovered->GetAbsoluteLeft(), hovered->GetAbsoluteTop()};
        size = ElementAccess::Box(*hovered).size;
        lines = {"<" + hovered->GetTagName() + ">", "id: " + OrNone(hovered->GetId()),
                 "classes: " + OrNone(hovered->GetClassNames()),
                 "pseudo-classes: " + Joined(hovered->GetActivePseudoClasses()),
                 "box: " + Number(position.x) + ", " + Number(position.y) + ", " + Number(size.x) + " x " +
                     Number(size.y)};
    }
    // The joined text doubles as the key for change. It holds the box as well as the names, so a
    // moved or resized element rebuilds the overlay too, and an empty text marks that nothing is
    // hovered.
    String shown;
    for (const String& line : lines)
        shown += line + "\n";
    if (shown != state.shown || everything || !state.laid_out) {
        state.shown = shown;
        const char* display = hovered ? "block" : "none";
        state.outline->SetProperty("display", display);
        state.panel->SetProperty("display", display);
        if (hovered) {
            state.outline->SetProperty(PropertyId::Left, Property(position.x, Unit::PX));
            state.outline->SetProperty(PropertyId::Top, Property(position.y, Unit::PX));
            state.outline->SetProperty(PropertyId::Width, Property(size.x, Unit::PX));
            state.outline->SetProperty(PropertyId::Height, Property(size.y, Unit::PX));
        }
        // RemoveChild hands back ownership, which is dropped here, so each old line is destroyed
        // before the new ones are added.
        while (state.panel->GetNumChildren() > 0)
            state.panel->RemoveChild(state.panel->GetLastChild());
        for (const String& line : lines) {
            state.panel->AppendChild(state.overlay->CreateTextNode(line));
            state.panel->AppendChild(std::make_unique<Element>("br"));
        }
    }
    // Runs even when the text did not change. The first pass asks for a full layout, since the
    // overlay has no earlier one to build on.
    UpdateLayout({state.overlay.get()}, context.GetDimensions(), context.GetDensityIndependentPixelRatio(),
                 everything || !state.laid_out);
    state.laid_out = true;
}

// Needs one UpdateDebugger since attaching: until `laid_out` is set, a visible overlay has no
// boxes to draw.
void RenderDebugger(Context& context) {
    DebuggerState& state = State();
    if (state.context == &context && state.visible && state.laid_out)
        RenderDocuments({state.overlay.get()});
}

// A context other than the attached one changes nothing here. For the attached one, the reset
// destroys the overlay and lets Initialise succeed again.
void DetachDebugger(Context& context) {
    if (State().context == &context)
        State() = DebuggerState();
}

ElementDocument* DebuggerOverlay() {
    return State().overlay.get();
}

} // namespace Detail

namespace Debugger {

// Refuses null, and refuses any context while one is attached, even the same one; Shutdown or
// DetachDebugger must come first. The overlay starts hidden.
bool Initialise(Context* context) {
    DebuggerState& state = State();
    if (!context || state.context)
        return false;
    state.context = context;
    state.visible = false;
    BuildOverlay(state);
    return true;
}

void Shutdown() {
    State() = DebuggerState();
}

// Without a context the flag stays false, whatever is asked. Hiding keeps the overlay and its last
// text, so showing it again needs a rebuild only if the hovered element's text has changed.
void SetVisible(bool visibility) {
    DebuggerState& state = State();
    state.visible = state.context && visibility;
}

bool IsVisible() {
    return State().visible;
}

} // namespace Debugger
} // namespace Rml
