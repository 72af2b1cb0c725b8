// Misuse of the mod UI API ends the program with a message shown to the player: the API's own
// messages, the context errors met while resolving handles, and the bounds on what a mod may
// hand over.

#include "test_support/exact_output.h"
#include "ui_api_fixture.h"

#include <functional>
#include <string>
#include <vector>

namespace plixoui_test {
namespace {
// Names that other tests of this program also define.
namespace ui_api_death {

using plixoui::kNoResource;
using plixoui::kRootResource;

// One row of the table: a label for failure traces, the output the misuse must produce, and the
// misuse itself. The call is stored rather than made, because it ends the process and so may only
// run inside the child that EXPECT_EXIT starts.
struct Misuse {
    const char* what;
    std::string expected; // the error stream, as a regular expression
    std::function<void()> run;
};

// Expected output for a failure that the API reports itself. The function argument is the name the
// message must carry, which need not be the export the mod called: the second destroy of a texture
// is reported under release_texture.
std::string api(const char* message, const char* function) {
    return export_failure(std::string("Fatal error in mod - ") + message, function);
}

// Same message prefix as api(), but with the source path of the image code given explicitly
// instead of export_failure's default.
std::string images(const char* message, const char* function) {
    return export_failure(std::string("Fatal error in mod - ") + message, function, "src/ui/ui_api_images");
}

// One message covers both an overlong text and one with no end, since the reader gives up at the
// bound either way. The number comes from kMaxModTextBytes, so the expectation follows the limit
// if it changes. The joined string is a temporary that lives until api() returns, which keeps
// c_str() valid.
std::string text_too_long(const char* function) {
    return api(("the text passed to the UI API in one call is longer than " +
                std::to_string(plixoui::kMaxModTextBytes) + " bytes or has no terminating zero byte")
                   .c_str(),
               function);
}

// Adds nothing to the fixture; the name matters, because GoogleTest runs suites ending in
// DeathTest before the others.
class ModUiApiDeathTest : public ModUiApiTest {};

// The handles below are made once, with the context id open. Each case then runs in a child
// process that starts from this state, so a case may close contexts or overwrite guest memory
// without disturbing the next, and the order of the cases is free.
TEST_F(ModUiApiDeathTest, EveryMisuseEndsTheProgramWithItsMessage) {
    put_string(kData, "text");
    // A chain of three: div holds child, and child holds grandchild, so grandchild is below div
    // but not directly its child.
    const std::uint32_t div = call32("plixoui_create_element", {id, kRootResource});
    const std::uint32_t child = call32("plixoui_create_element", {id, div});
    const std::uint32_t grandchild = call32("plixoui_create_element", {id, child});
    // A live handle that resolves but is not an Element, so it gets past the lookup and fails on
    // the type.
    const std::uint32_t style = call32("plixoui_create_style", {id});
    // The number stays in hand after the element is destroyed, giving a stale handle for the
    // lookup to reject.
    const std::uint32_t gone = call32("plixoui_create_element", {id, kRootResource});
    call("plixoui_destroy_element", {kRootResource, gone});
    // A second live context. The lambda reopens id before returning, since the cases count on id
    // being open when they start.
    const std::uint32_t other = [&] {
        plixoui::close_current_context();
        const plixoui::ContextId made = plixoui::create_context();
        plixoui::open_context(id);
        return made;
    }();

    // The lambdas capture the handles by reference, which is sound because they run before this
    // test body returns.
    const std::vector<Misuse> cases = {
        // The API's messages: the null id or a plain Style where an Element is needed.
        {"remove from a non-element",
         api("attempted to remove child from non-element or element not found in context", "plixoui_destroy_element"),
         [&] {
             // The parent comes first in the arguments. The child is a real element, so the null
             // parent is the only thing wrong.
             call("plixoui_destroy_element", {kNoResource, child});
         }},
        {"remove a grandchild", api("attempted to remove child from wrong parent", "plixoui_destroy_element"),
         [&] {
             call("plixoui_destroy_element", {div, grandchild});
         }},
        {"text of a style",
         api("attempted to set text of non-element or element not found in context", "plixoui_set_text"),
         [&] {
             call("plixoui_set_text", {style, kData});
         }},
        {"u32 value of nothing",
         api("attempted to get value of non-element or element not found in context", "plixoui_get_input_value_u32"),
         [&] { call("plixoui_get_input_value_u32", {kNoResource}); }},
        {"float value of a style",
         api("attempted to get value of non-element or element not found in context", "plixoui_get_input_value_float"),
         [&] { call("plixoui_get_input_value_float", {style}); }},
        {"input text of nothing",
         api("attempted to get input text of non-element or element not found in context", "plixoui_get_input_text"),
         [&] { call("plixoui_get_input_text", {kNoResource}); }},
        {"set a value of a style",
         api("attempted to set value of non-element or element not found in context", "plixoui_set_input_value_u32"),
         [&] {
             call("plixoui_set_input_value_u32", {style, 1});
         }},
        {"set input text of nothing",
         api("attempted to set input text of non-element or element not found in context", "plixoui_set_input_text"),
         [&] {
             call("plixoui_set_input_text", {kNoResource, kData});
         }},
        {"callback on a style",
         api("attempted to register callback on non-element or element not found in context",
             "plixoui_register_callback"),
         [&] {
             call("plixoui_register_callback", {style, 0x80300000u, 0});
         }},
        {"navigation on a style",
         api("attempted to set navigation on non-element or element not found in context", "plixoui_set_nav_auto"),
         [&] {
             call("plixoui_set_nav_auto", {style, 0});
         }},
        {"navigation to nothing",
         api("attempted to set element navigation to non-element or target element not found in context",
             "plixoui_set_nav"),
         [&] {
             // The source element is valid, so the failure is the target's and has a message of
             // its own.
             call("plixoui_set_nav", {div, 0, kNoResource});
         }},
        {"texture of a style", images("attempted to set texture of non-element", "plixoui_set_imageview_texture"),
         [&] {
             call("plixoui_set_imageview_texture", {style, 0});
         }},
        {"texture destroyed twice", images("attempted to destroy texture that doesn't exist!", "release_texture"),
         [&] {
             // Four bytes make the single RGBA32 pixel of a 1 by 1 texture. The offset keeps them
             // clear of the string at kData.
             put_bytes(kData + 0x10, std::string(4, '\xFF'));
             const std::uint32_t texture = call32("plixoui_create_texture_rgba32", {kData + 0x10, 1, 1});
             call("plixoui_destroy_texture", {texture});
             call("plixoui_destroy_texture", {texture});
         }},
        {"style of nothing", api("attempted to set style of non-resource", "plixoui_set_width"),
         [&] {
             // Floats travel to an export as their bit pattern in an integer argument, hence
             // bits().
             call("plixoui_set_width", {kNoResource, bits(1.0f), 0});
         }},
        {"parent that is a style",
         api("attempted to create an element under a parent that is not an element", "plixoui_create_element"),
         [&] {
             call("plixoui_create_element", {id, style});
         }},

        // Context errors met while resolving handles or adding resources.
        {"destroyed element", context_failure("Failed to get a UI resource from the current open UI context"),
         [&] {
             // Unlike the style cases, a stale handle fails in the lookup itself, so the context's
             // message appears and not the one set_text has for non-elements.
             call("plixoui_set_text", {gone, kData});
         }},
        {"element of another context", context_failure("Failed to get a UI resource from the current open UI context"),
         [&] {
             // div is still alive in id; it fails only because handles are resolved in whichever
             // context is open.
             plixoui::close_current_context();
             plixoui::open_context(other);
             call("plixoui_set_text", {div, kData});
         }},
        {"callback with no context open",
         context_failure("Attempted to get the current UI context with no UI context open"),
         [&] {
             // The same missing context gives a different message here than in the next case:
             // registering a callback asks for the current context, while setting a height goes
             // straight to the resource lookup.
             plixoui::close_current_context();
             call("plixoui_register_callback", {div, 0x80300000u, 0});
         }},
        {"resource with no context open", context_failure("Attempted to get a UI resource with no open UI context"),
         [&] {
             plixoui::close_current_context();
             call("plixoui_set_height", {div, bits(1.0f), 0});
         }},
        {"create in another context",
         context_failure("Attempted to create a UI resource in a different UI context than the one that's open"),
         [&] {
             // other is a live context, so what fails is the mismatch with id, the one that is
             // open.
             call("plixoui_create_button", {other, kRootResource, kData, 0});
         }},
        {"create with no context open", context_failure("Attempted to create a UI resource with no open UI context"),
         [&] {
             plixoui::close_current_context();
             call("plixoui_create_label", {id, kNoResource, kData, 0});
         }},

        // Bounds on what a mod hands over.
        {"text one byte past the bound", text_too_long("plixoui_create_label"),
         [&] {
             put_string(0x80500000, std::string(plixoui::kMaxModTextBytes + 1, 'x'));
             call("plixoui_create_label", {id, kRootResource, 0x80500000, 0});
         }},
        {"text without an end", text_too_long("plixoui_set_text"),
         [&] {
             put_bytes(0x80500000, std::string(std::size_t{1} << 20, 'x'));
             // The inner call runs first and makes a valid label, leaving the unterminated text as
             // the only fault.
             call("plixoui_set_text", {call32("plixoui_create_label", {id, kRootResource, kData, 0}), 0x80500000});
         }},
        {"radio options past the bound together", text_too_long("plixoui_create_labelradio"),
         [&] {
             // Each of the two within the bound, not both.
             put_string(0x80500000, std::string(plixoui::kMaxModTextBytes / 2, 'x'));
             // With an even bound the two lengths add up to one byte too many: for a bound of 1000
             // they would be 500 and 501. This shows the limit applies to the whole call, not to
             // each string.
             put_string(0x80600000, std::string(plixoui::kMaxModTextBytes / 2 + 1, 'y'));
             // The options are passed as an array of guest string pointers, one 32-bit word each.
             put_word(kData + 0x100, 0x80500000);
             put_word(kData + 0x104, 0x80600000);
             call("plixoui_create_labelradio", {id, kRootResource, kData + 0x100, 2});
         }},
        {"too many radio options",
         api("attempted to create a radio with more than 4096 options", "plixoui_create_labelradio"),
         [&] {
             // One past the limit. kData holds text and not string pointers, so the count has to
             // be refused before any option is read.
             call("plixoui_create_labelradio", {id, kRootResource, kData, 4097});
         }},
        {"texture too wide",
         images("attempted to create a texture wider or taller than 16384 pixels", "plixoui_create_texture_rgba32"),
         [&] {
             // Only the width is out of range, by one pixel. No pixel data of that size is
             // written, as the dimensions are to be refused first.
             call("plixoui_create_texture_rgba32", {kData, 16385, 1});
         }},
        {"image bytes past guest memory",
         images("attempted to create a texture from more bytes than guest memory holds",
                "plixoui_create_texture_image_bytes"),
         [&] {
             call("plixoui_create_texture_image_bytes", {kData, 0x20000001u});
         }},
    };
    for (const Misuse& misuse : cases) {
        SCOPED_TRACE(misuse.what);
        // The child must exit with code 1 and its whole error stream must match, so extra output
        // fails the case too.
        EXPECT_EXIT(misuse.run(), ::testing::ExitedWithCode(1), test_support::matches_whole(misuse.expected));
    }
}

} // namespace ui_api_death
} // namespace
} // namespace plixoui_test
