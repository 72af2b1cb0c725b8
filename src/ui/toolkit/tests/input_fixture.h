#pragma once

// Documents driven by input for a test, with a log of the events their elements hear:
// "<element id>:<event>:<phase>" per delivery.

#include "layout_fixture.h"

#include <functional>
#include <map>

namespace ui_toolkit_test {

// One input into the context.
struct Step {
    enum Kind { Move, Down, Up, Wheel, Leave, Key, Text, Update } kind = Move;
    int a = 0, b = 0; // x and y, a button, or a key and its modifiers
    float delta = 0.0f;
    Rml::String text = {};
};
inline Step Move(int x, int y) {
    return {Step::Move, x, y};
}
inline Step Down(int button = 0) {
    return {Step::Down, button};
}
inline Step Up(int button = 0) {
    return {Step::Up, button};
}
inline Step Wheel(float delta) {
    return {Step::Wheel, 0, 0, delta};
}
inline Step Leave() {
    return {Step::Leave};
}
inline Step Key(Rml::Input::KeyIdentifier key, int modifiers = 0) {
    return {Step::Key, key, modifiers};
}
inline Step Text(const char* text) {
    return {Step::Text, 0, 0, 0.0f, text};
}
inline Step Relayout() {
    return {Step::Update};
}

inline const char* PhaseName(Rml::EventPhase phase) {
    switch (phase) {
    case Rml::EventPhase::Capture:
        return "capture";
    case Rml::EventPhase::Target:
        return "target";
    case Rml::EventPhase::Bubble:
        return "bubble";
    default:
        return "none";
    }
}

// Logs every event it hears; an action registered for "<id>:<event>" runs after the line is logged.
class EventRecorder : public Rml::EventListener {
public:
    void ProcessEvent(Rml::Event& event) override {
        Rml::String key = event.GetCurrentElement()->GetId() + ":" + event.GetType();
        log.push_back(key + ":" + PhaseName(event.GetPhase()));
        if (auto action = actions.find(key); action != actions.end())
            action->second(event);
    }
    std::vector<Rml::String> log;
    std::map<Rml::String, std::function<void(Rml::Event&)>> actions;
};

class InputTest : public LayoutTest {
protected:
    // Every element with an id of the document hears `events` (at the target and bubbling up);
    // those in `capture_ids` hear them while they are captured too.
    void Record(const std::vector<const char*>& events, const std::vector<const char*>& capture_ids = {}) {
        std::vector<Rml::Element*> stack{document};
        while (!stack.empty()) {
            Rml::Element* element = stack.back();
            stack.pop_back();
            if (!element->GetId().empty())
                for (const char* event : events) {
                    element->AddEventListener(event, &recorder);
                    for (const char* id : capture_ids)
                        if (element->GetId() == id)
                            element->AddEventListener(event, &recorder, true);
                }
            for (int i = 0; i < element->GetNumChildren(); ++i)
                stack.push_back(element->GetChild(i));
        }
    }

    void Run(const std::vector<Step>& steps) {
        for (const Step& step : steps) {
            switch (step.kind) {
            case Step::Move:
                context->ProcessMouseMove(step.a, step.b, 0);
                break;
            case Step::Down:
                context->ProcessMouseButtonDown(step.a, 0);
                break;
            case Step::Up:
                context->ProcessMouseButtonUp(step.a, 0);
                break;
            case Step::Wheel:
                context->ProcessMouseWheel(step.delta, 0);
                break;
            case Step::Leave:
                context->ProcessMouseLeave();
                break;
            case Step::Key:
                context->ProcessKeyDown(static_cast<Rml::Input::KeyIdentifier>(step.a), step.b);
                context->ProcessKeyUp(static_cast<Rml::Input::KeyIdentifier>(step.a), step.b);
                break;
            case Step::Text:
                context->ProcessTextInput(step.text);
                break;
            case Step::Update:
                context->Update();
                break;
            }
        }
    }

    // The id of the focused element ("" for none).
    Rml::String FocusId() {
        Rml::Element* focus = context->GetFocusElement();
        return focus ? focus->GetId() : Rml::String();
    }

    EventRecorder recorder;
};

} // namespace ui_toolkit_test
