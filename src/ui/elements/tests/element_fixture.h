#pragma once

// A UI context made, opened and shown for one test, drawn through the recording render
// interface (no window), with input going in through the toolkit context's Process* calls and
// frames run as the UI runs them: the context's queued updates and texts, then the toolkit's
// update.

#include "../../core/tests/ui_test_fixture.h"
#include "plixoui/ui_context.h"
#include "plixoui/ui_element.h"
#include "ui_toolkit/element_document.h"
#include "ui_toolkit/element_text.h"
#include "ui_toolkit/testing/fixtures.h"
#include "ui_toolkit/testing/recording_render_interface.h"

#include <memory>

namespace plixoui_test {

class ElementTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        Rml::SetRenderInterface(render.GetAdaptedInterface());
        // Text needs its faces to take up room, and room is what the pointer hits.
        fonts_loaded = ui_toolkit_testing::LoadProgramFonts();
        id = plixoui::create_context();
        // The shared sheet outlives tests; another test's rules must not size these elements.
        document()->SetStyleSheetContainer(nullptr);
        document()->Show();
        plixoui::open_context(id);
    }

    void TearDown() override {
        plixoui::close_current_context();
        UiTest::TearDown();
        Rml::SetRenderInterface(nullptr);
    }

    Rml::Context* toolkit() { return plixoui::ui_state->toolkit_context; }
    Rml::ElementDocument* document() { return plixoui::get_context_document(id); }
    plixoui::Element* root() { return plixoui::get_context_root_element(id); }

    // Makes a kind under `parent` (the context's root when null) and adds it to the context.
    template <typename T, typename... Args> T* make(plixoui::Element* parent, Args&&... args) {
        return plixoui::add_resource(id, std::make_unique<T>(parent ? parent : root(), std::forward<Args>(args)...));
    }

    // One UI frame with the context open: queued updates and texts, then layout.
    void frame() {
        plixoui::apply_queued_updates(id);
        toolkit()->Update();
    }

    // The pointer to a point inside the element's border box, as fractions of its client area.
    void point_at(const plixoui::Element* element, float fx = 0.5f, float fy = 0.5f) {
        Rml::Element* e = element->element;
        const float x = e->GetAbsoluteLeft() + e->GetClientLeft() + fx * e->GetClientWidth();
        const float y = e->GetAbsoluteTop() + e->GetClientTop() + fy * e->GetClientHeight();
        toolkit()->ProcessMouseMove(static_cast<int>(x), static_cast<int>(y), 0);
    }

    void click(const plixoui::Element* element, int button = 0) {
        point_at(element);
        toolkit()->ProcessMouseButtonDown(button, 0);
        toolkit()->ProcessMouseButtonUp(button, 0);
    }

    void key(Rml::Input::KeyIdentifier identifier) {
        toolkit()->ProcessKeyDown(identifier, 0);
        toolkit()->ProcessKeyUp(identifier, 0);
    }

    // The computed value of a property of the element's toolkit element.
    Rml::Property computed(const plixoui::Element* element, Rml::PropertyId property) {
        const Rml::Property* value = element->element->GetProperty(property);
        return value ? *value : Rml::Property();
    }

    // The text the element's toolkit element shows (its text runs, in order).
    static std::string text_of(const plixoui::Element* element) {
        std::string text;
        for (int i = 0; i < element->element->GetNumChildren(); ++i) {
            if (auto* run = dynamic_cast<Rml::ElementText*>(element->element->GetChild(i))) {
                text += run->GetText();
            }
        }
        return text;
    }

    ui_toolkit_testing::RecordingRenderInterface render;
    int fonts_loaded = 0;
    plixoui::ContextId id = plixoui::kNoContext;
};

inline Rml::Property colour(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    return Rml::Property(Rml::Colourb(r, g, b, a), Rml::Unit::COLOUR);
}

inline Rml::Property keyword(int value) {
    return Rml::Property(value, Rml::Unit::KEYWORD);
}

inline Rml::Property dp(float value) {
    return Rml::Property(value, Rml::Unit::DP);
}

} // namespace plixoui_test
