/*
 * Load shows a document and updates the context, which computes the boxes that Box then reads and
 * Near compares. After a later change a test has to update the context itself before it reads them
 * again.
 */
#pragma once

// Documents laid out for a test, with their boxes read back by element id.

#include "layout_engine.h"
#include "toolkit_fixture.h"
#include "ui_toolkit/testing/fixtures.h"
#include "ui_toolkit/testing/recording_render_interface.h"

#include <ostream>

namespace ui_toolkit_test {

struct BoxRect {
    float x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const BoxRect&, const BoxRect&) = default;
    friend std::ostream& operator<<(std::ostream& out, const BoxRect& r) {
        return out << "{" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << "}";
    }
};

// A difference equal to the tolerance still passes, and a rounded expectation such as 503.3333 can
// stand for 503 and a third. A NaN in any field fails, as no comparison with it holds.
inline ::testing::AssertionResult Near(const BoxRect& actual, const BoxRect& expected, float tolerance = 0.01f) {
    auto close = [&](float a, float b) { return std::abs(a - b) <= tolerance; };
    if (close(actual.x, expected.x) && close(actual.y, expected.y) && close(actual.width, expected.width) &&
        close(actual.height, expected.height))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "box " << actual << ", expected " << expected;
}

class LayoutTest : public ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        Rml::SetRenderInterface(render.GetAdaptedInterface());
#ifdef UI_TOOLKIT_HAVE_FONTS
        fonts_loaded = ui_toolkit_testing::LoadProgramFonts();
#endif
    }
    void TearDown() override {
        // The renderer is unset after the base's teardown, which can still use it, and before
        // `render` is destroyed, so no dangling pointer stays registered.
        ToolkitTest::TearDown();
        Rml::SetRenderInterface(nullptr);
    }

    Rml::ElementDocument* Load(const Rml::String& rml) {
        // Replaces the pointer without closing the earlier document; a test that loads several has
        // to unload them itself.
        document = context->LoadDocumentFromMemory(rml);
        if (document) {
            document->Show();
            context->Update();
        }
        return document;
    }

    Rml::Element* Find(const char* id) {
        return document ? document->GetElementById(id) : nullptr;
    }

    // The border box in context pixels.
    BoxRect Box(const char* id) {
        Rml::Element* element = Find(id);
        // A missing id gives a negative size, so the comparison fails with a readable box instead
        // of crashing.
        if (!element)
            return {-1, -1, -1, -1};
        const Rml::Detail::ElementBox& box = Rml::Detail::ElementAccess::Box(*element);
        return {element->GetAbsoluteLeft(), element->GetAbsoluteTop(), box.size.x, box.size.y};
    }

    ui_toolkit_testing::RecordingRenderInterface render;
    Rml::ElementDocument* document = nullptr;
    int fonts_loaded = 0;
};

} // namespace ui_toolkit_test
