/*
 * Round loads one of two markup documents, hangs one shared listener on random elements and sends
 * the context random mouse, wheel, key and text input. Events raised by that input come back
 * through Mischief to Act, which may remove, hide, close or rebuild elements while the event is
 * still being delivered. Input and Act draw from the same generator, so a handler's draws shift
 * the input that follows. The driver has to outlive the elements it armed.
 */
#pragma once

// Random input over documents with every control, while listeners tear the documents apart:
// whatever arrives, in whatever order, must end without a crash or a sanitizer report.

#include "ui_toolkit/core.h"

#include <cmath>
#include <limits>
#include <random>

namespace ui_toolkit_test {

// The nav-up of c names #zz, an id no element here has, so navigation also meets a missing target.
inline const char* const kInputDocuments[] = {
    R"(<rml><head><style>
div { height: 30px; tab-index: auto; nav-up: auto; nav-down: auto; nav-left: auto; nav-right: auto; }
#list { height: 80px; overflow-y: auto; } .drag { drag: drag; } .away { position: absolute; left: 300px; }
tab { width: 60px; height: 20px; tab-index: auto; }
</style></head><body>
<div id="a" class="drag"><div id="b" style="nav-down: #c"/></div><div id="c" class="away" style="nav-up: #zz"/>
<label for="t">L</label><input id="t" type="text" value="h&#233;llo" autofocus=""/><input type="password"/>
<label><input type="checkbox" name="k"/>box</label><input type="radio" name="r"/><input type="radio" name="r"/>
<input type="range" min="0" max="7" step="0.5" style="display: block; width: 120px; height: 10px"/>
<div id="list"><div/><div/><div/><div/><div/><div class="drag"/></div>
<tabset><tabs><tab>1</tab><tab>2</tab></tabs><panels><panel><input type="range" step="any"/></panel><panel/>
</panels></tabset></body></rml>)",
    R"(<body style="focus: none"><div style="position: absolute; left: 0; top: 0; width: 400px; height: 400px;
z-index: 2"><label id="x"><span>s</span></label><input type="button"/></div><div style="visibility: hidden"/></body>)",
};

class InputDriver {
public:
    // The same seed gives the same engine output, but the standard leaves the distributions'
    // results to the library, so a failing seed may not replay under another one.
    explicit InputDriver(unsigned seed) : random_(seed) {}

    // One round: a document, mischievous listeners on its elements, then a burst of input.
    void Round(Rml::Context& context) {
        const char* rml = kInputDocuments[Pick(std::size(kInputDocuments))];
        Rml::ElementDocument* document = context.LoadDocumentFromMemory(rml, "input.rml");
        if (!document)
            return;
        document->Show(Pick(4) == 0 ? Rml::ModalFlag::Modal : Rml::ModalFlag::None);
        context.Update();
        // Arming happens once per round, so elements a handler creates later have no listener of
        // their own. From here on `document` is not used: a handler may close it and an update may
        // then release it.
        Arm(*document);
        for (int step = Int(10, 60); step > 0; --step) {
            Input(context);
            // About one step in eight is followed by an update, so input often meets a tree that
            // handlers have changed since the last layout.
            if (Pick(8) == 0) {
                context.Update();
                context.Render();
            }
        }
        // The document may have been closed by a listener already; closing twice is harmless.
        for (int i = 0; i < context.GetNumDocuments(); ++i)
            context.GetDocument(i)->Close();
        context.Update();
    }

private:
    class Mischief : public Rml::EventListener {
    public:
        explicit Mischief(InputDriver& driver) : driver_(driver) {}
        void ProcessEvent(Rml::Event& event) override { driver_.Act(event); }

    private:
        InputDriver& driver_;
    };

    // Gives 0 to n - 1, so Pick(4) == 0 holds one time in four. n must be at least 1: with 0, n -
    // 1 wraps round to the largest size_t and the result fits no array.
    std::size_t Pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
    int Int(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

    void Arm(Rml::Element& element) {
        static const char* const events[] = {"click",     "mousedown", "mouseup", "mouseover", "mouseout",
                                             "mousemove", "focus",     "blur",    "keydown",   "textinput",
                                             "change",    "dragstart", "drag",    "dragend",   "mousescroll"};
        // About one element in three gets a listener, half of them for the capture phase. The
        // evaluation order of a call's arguments is unspecified, so compilers may hand out the two
        // draws differently.
        if (Pick(3) == 0)
            element.AddEventListener(events[Pick(std::size(events))], &mischief_, Pick(2) == 0);
        for (int i = 0; i < element.GetNumChildren(); ++i)
            Arm(*element.GetChild(i));
    }

    // Draws 0 to 8 act and 9 to 11 leave the tree alone. Cases 1 and 2 may destroy `current`, so
    // nothing may use it after the switch.
    void Act(Rml::Event& event) {
        Rml::Element* current = event.GetCurrentElement();
        switch (Pick(12)) {
        case 0:
            event.StopPropagation();
            break;
        case 1:
            if (Rml::Element* parent = current->GetParentNode())
                parent->RemoveChild(current); // the element and the listeners' hold on it die here
            break;
        case 2:
            if (Rml::Element* parent = current->GetParentNode(); parent && parent->GetParentNode())
                parent->GetParentNode()->RemoveChild(parent);
            break;
        case 3:
            if (Rml::ElementDocument* document = current->GetOwnerDocument())
                Pick(2) ? document->Hide() : document->Close();
            break;
        case 4:
            current->SetAttribute("type", Pick(2) ? "range" : "text");
            break;
        case 5:
            current->SetInnerRML("<input type=\"checkbox\"/><div style=\"drag: drag\">x</div>");
            break;
        case 6:
            current->Focus(Pick(2) == 0);
            break;
        case 7:
            current->Blur();
            break;
        case 8:
            current->SetProperty("display", Pick(2) ? "none" : "block");
            break;
        default:
            break; // most handlers only listen
        }
    }

    void Input(Rml::Context& context) {
        static const Rml::Input::KeyIdentifier keys[] = {
            Rml::Input::KI_TAB,    Rml::Input::KI_LEFT,   Rml::Input::KI_RIGHT, Rml::Input::KI_UP,
            Rml::Input::KI_DOWN,   Rml::Input::KI_RETURN, Rml::Input::KI_BACK,  Rml::Input::KI_DELETE,
            Rml::Input::KI_HOME,   Rml::Input::KI_END,    Rml::Input::KI_V,     Rml::Input::KI_NUMPADENTER,
            Rml::Input::KI_ESCAPE, Rml::Input::KI_A};
        static const float wheels[] = {1.0f,
                                       -1.0f,
                                       3.5f,
                                       1e30f,
                                       -1e30f,
                                       std::numeric_limits<float>::quiet_NaN(),
                                       std::numeric_limits<float>::infinity()};
        int modifiers = Pick(4) == 0 ? Int(0, 127) : 0;
        switch (Pick(8)) {
        case 0:
        case 1:
            context.ProcessMouseMove(Int(-20, 600), Int(-20, 400), modifiers);
            break;
        case 2:
            // Presses and releases are drawn independently, so a button may go down twice or come
            // up without a press.
            context.ProcessMouseButtonDown(Int(0, 3), modifiers);
            break;
        case 3:
            context.ProcessMouseButtonUp(Int(0, 3), modifiers);
            break;
        case 4:
            context.ProcessMouseWheel(wheels[Pick(std::size(wheels))], modifiers);
            break;
        case 5:
            // The release draws its own key, so it matches the press only about one time in
            // fourteen.
            context.ProcessKeyDown(keys[Pick(std::size(keys))], modifiers);
            context.ProcessKeyUp(keys[Pick(std::size(keys))], modifiers);
            break;
        case 6: {
            // Zero to four arbitrary bytes: the text may be empty, hold a NUL or be broken UTF-8,
            // such as a lone 195, which starts a two-byte sequence.
            Rml::String text;
            for (int i = Int(0, 4); i > 0; --i)
                text += static_cast<char>(Int(0, 255));
            context.ProcessTextInput(text);
            break;
        }
        default:
            context.ProcessMouseLeave();
            break;
        }
    }

    std::mt19937 random_;
    Mischief mischief_{*this};
};

} // namespace ui_toolkit_test
