/*
 * Tests the life of UI contexts, handles that each refer to a toolkit document: how they are
 * registered, opened and closed on a thread, tied to documents and style sheets, and destroyed. A
 * context must be open on the calling thread before resources in it are created, fetched, updated
 * or destroyed, and must be closed before another is opened. The ordinary tests check state and
 * reports after the calls; the death tests break the rules in a child process and compare its
 * error output and exit code. Handle values depend on the order of registrations within a test.
 */
#include "plixoui/ui_context.h"

#include "test_support/exact_output.h"
#include "ui_test_fixture.h"
#include "ui_toolkit/element_document.h"
#include "ui_toolkit/style_sheet.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using namespace plixoui;
using plixoui_test::shown_boxes;
using plixoui_test::UiTest;

using ContextTest = UiTest;
using ContextDeathTest = UiTest;

TEST_F(ContextTest, HandlesStartAtTheFirstSlotAndADocumentKeepsItsFirstContext) {
    Rml::ElementDocument* document = ui_state->toolkit_context->CreateDocument();
    const ContextId first = register_context(document);
    EXPECT_EQ(first, 0x00100000u);
    // The document's entry is not overwritten: both contexts return the document, but the lookup
    // from the document still gives the first.
    const ContextId second = register_context(document);
    EXPECT_EQ(second, 0x00100001u);
    EXPECT_EQ(get_context_of_document(document), first);
    EXPECT_EQ(get_context_document(second), document);

    destroy_all_contexts();
    // Destroying everything also resets the handle sequence, so an id kept from before can equal a
    // new one. The old document's entry must be gone by then, or it would point at this unrelated
    // context.
    EXPECT_EQ(register_context(nullptr), 0x00100000u);
    EXPECT_EQ(get_context_of_document(document), kNoContext);
}

TEST_F(ContextTest, OpeningAndClosingFollowTheThreadsOpenContext) {
    const ContextId a = register_context(nullptr);
    // Closing the current context with none open is allowed and returns kNoContext, unlike
    // close_context, which ends the program.
    EXPECT_EQ(close_current_context(), kNoContext);

    // True means this call opened the context; false means it was already open on this thread.
    // Opens are not counted, so a single close ends it after both calls.
    EXPECT_TRUE(open_context_if_needed(a));
    EXPECT_FALSE(open_context_if_needed(a));
    EXPECT_EQ(get_current_context(), a);
    EXPECT_EQ(close_current_context(), a);
    EXPECT_EQ(close_current_context(), kNoContext);

    open_context(a);
    close_context(a);
    EXPECT_NE(get_context_document(a), nullptr) << "a context registered without a document has the placeholder";
}

TEST_F(ContextTest, DocumentsMapToTheirContextsLoadedOrCreated) {
    const ContextId loaded = create_context_from_document(write_file("menu.rml", "<rml><body><div/></body></rml>"));
    const ContextId created = create_context();
    // Made directly in the toolkit and never registered, so it must map to no context.
    Rml::ElementDocument* foreign = ui_state->toolkit_context->CreateDocument();

    Rml::ElementDocument* loaded_document = get_context_document(loaded);
    EXPECT_EQ(loaded_document->GetNumChildren(), 1);
    EXPECT_EQ(get_context_of_document(loaded_document), loaded);
    // The root element wraps the document itself, not its body or first child.
    EXPECT_EQ(get_context_root_element(loaded)->element, loaded_document);
    EXPECT_EQ(get_context_of_document(get_context_document(created)), created);
    EXPECT_EQ(get_context_of_document(foreign), kNoContext);
    EXPECT_TRUE(shown_boxes().empty());
}

TEST_F(ContextTest, CreatedContextsAreHiddenFullScreenFlexBoxesWithTheSharedSheet) {
    const ContextId before = create_context();
    EXPECT_EQ(get_context_document(before)->GetStyleSheetContainer(), nullptr);

    load_style_sheet_file(write_file("plixo.rcss", "div { width: 10px; }"));
    const ContextId after = create_context();
    Rml::ElementDocument* document = get_context_document(after);
    ASSERT_NE(document->GetStyleSheetContainer(), nullptr);
    EXPECT_FALSE(document->IsShown());
    EXPECT_EQ(get_context_document(before)->GetStyleSheetContainer(), nullptr) << "earlier contexts keep theirs";

    Element* root = get_context_root_element(after);
    EXPECT_FALSE(root->wraps_external);
    // GetLocalProperty sees what is set on the element itself, not what a sheet gives it, and
    // returns null when nothing is set. Size and display must therefore be set on the document
    // directly, or the dereference fails.
    EXPECT_EQ(*document->GetLocalProperty(Rml::PropertyId::Width), Rml::Property(100.0f, Rml::Unit::PERCENT));
    EXPECT_EQ(*document->GetLocalProperty(Rml::PropertyId::Height), Rml::Property(100.0f, Rml::Unit::PERCENT));
    EXPECT_EQ(*document->GetLocalProperty(Rml::PropertyId::Display), Rml::Property(5, Rml::Unit::KEYWORD));
}

TEST_F(ContextTest, AStyleSheetThatCannotBeReadOrParsedLeavesTheSharedOneAndIsLogged) {
    load_style_sheet_file(write_file("plixo.rcss", "div { width: 10px; }"));
    const auto sheet = get_context_document(create_context())->GetStyleSheetContainer();

    // Three different failures: a file that does not exist, a directory in place of a file, and
    // content with a byte that is never valid in UTF-8.
    load_style_sheet_file(scratch() / "missing.rcss");
    load_style_sheet_file(scratch());
    load_style_sheet_file(write_file("bad.rcss", std::string("div { \xFF }")));
    // Compares the container's address, so replacing the sheet by an equal one would not pass.
    EXPECT_EQ(get_context_document(create_context())->GetStyleSheetContainer(), sheet);
    int reports = 0;
    for (const std::string& message : system.messages) {
        // The comparison adds 1 for each message that holds the text, so the three failed loads
        // must give exactly three reports.
        reports += message.find("the previous one stays") != std::string::npos;
    }
    EXPECT_EQ(reports, 3);
}

TEST_F(ContextTest, ADocumentThatDoesNotLoadIsReportedOnceAndKeepsThePlaceholder) {
    const std::filesystem::path missing = scratch() / "missing.rml";
    const ContextId id = create_context_from_document(missing);
    Rml::ElementDocument* document = get_context_document(id);
    ASSERT_NE(document, nullptr);
    // The placeholder can stand behind many contexts at once, so it maps back to none of them.
    EXPECT_EQ(get_context_of_document(document), kNoContext);
    EXPECT_EQ(document->GetContext(), nullptr) << "the placeholder belongs to no toolkit context";
    ASSERT_EQ(shown_boxes().size(), 1u);
    // rfind limited to position 0 returns 0 exactly when the text starts with the prefix; the
    // reason after the colon is checked separately.
    EXPECT_EQ(shown_boxes()[0].rfind("Failed to load the UI document \"" + missing.string() + "\": ", 0), 0u)
        << shown_boxes()[0];
    EXPECT_NE(shown_boxes()[0].find("cannot read document"), std::string::npos) << shown_boxes()[0];

    // The context works all the same.
    open_context(id);
    EXPECT_NE(create_element(id, get_context_root_element(id)), nullptr);
    close_context(id);
}

TEST_F(ContextTest, WhileTheUiIsDownContextsStandOnThePlaceholder) {
    // From here there is no toolkit state. Contexts can still be made, and both get the same
    // placeholder document.
    ui_state.reset();
    const ContextId created = create_context();
    const ContextId loaded = create_context_from_document(write_file("menu.rml", "<rml><body/></rml>"));
    EXPECT_EQ(get_context_document(created), get_context_document(loaded));
    // Only the load of a file reports the missing UI; create_context falls back to the placeholder
    // without a box.
    ASSERT_EQ(shown_boxes().size(), 1u);
    EXPECT_NE(shown_boxes()[0].find("the UI is not running"), std::string::npos);
}

TEST_F(ContextTest, CaptureFlagsStartSetAndStaleIdsReadFalse) {
    register_context(nullptr); // keeps the map from starting over when `id` goes
    const ContextId id = register_context(nullptr);
    EXPECT_TRUE(context_captures_input(id));
    EXPECT_TRUE(context_captures_mouse(id));
    set_context_captures_input(id, false);
    EXPECT_FALSE(context_captures_input(id));
    EXPECT_TRUE(context_captures_mouse(id));

    destroy_context(id);
    const ContextId reused_index = register_context(nullptr);
    set_context_captures_mouse(id, false);
    EXPECT_FALSE(context_captures_input(id));
    // The mouse flag was still set when the context went, and the stale setter must store nothing,
    // so this false comes from the id no longer being valid.
    EXPECT_FALSE(context_captures_mouse(id));
    EXPECT_TRUE(context_captures_mouse(reused_index)) << "the stale setter changed another context";
}

TEST_F(ContextTest, DestroyingAContextUnloadsItsDocumentAndForgetsIt) {
    const ContextId loaded = create_context_from_document(write_file("menu.rml", "<rml><body/></rml>"));
    const ContextId created = create_context();
    Rml::ElementDocument* loaded_document = get_context_document(loaded);
    Rml::ElementDocument* created_document = get_context_document(created);
    // Both documents count in the toolkit at this point, so the zero below shows that destroying a
    // context unloads loaded and created documents alike.
    ASSERT_EQ(ui_state->toolkit_context->GetNumDocuments(), 2);

    destroy_context(loaded);
    destroy_context(created);
    EXPECT_EQ(ui_state->toolkit_context->GetNumDocuments(), 0);
    // From here the pointers serve only as lookup keys; the test does not read through them,
    // because their documents have been unloaded.
    EXPECT_EQ(get_context_of_document(loaded_document), kNoContext);
    EXPECT_EQ(get_context_of_document(created_document), kNoContext);
    EXPECT_FALSE(context_captures_input(loaded));
    EXPECT_EQ(register_context(nullptr), 0x00100000u) << "with no context left, handles start again";
}

TEST_F(ContextTest, ShutdownHidesShownContexts) {
    const ContextId id = create_context();
    Rml::ElementDocument* document = get_context_document(id);
    document->Show();
    // The test enters the context in the shown list by hand. The entry is given the document's
    // pointer, which would dangle if shutdown unloaded the document and left the entry in place.
    ui_state->shown_contexts.push_back({id, document});
    destroy_all_contexts();
    EXPECT_TRUE(ui_state->shown_contexts.empty());
    EXPECT_EQ(ui_state->toolkit_context->GetNumDocuments(), 0);
}

// The sheet goes with the toolkit: a later start-up's contexts do not get the previous session's.
TEST_F(ContextTest, ShutdownReleasesTheSharedSheet) {
    load_style_sheet_file(write_file("plixo.rcss", "div { width: 10px; }"));
    ASSERT_NE(get_context_document(create_context())->GetStyleSheetContainer(), nullptr);
    destroy_all_contexts();
    EXPECT_EQ(get_context_document(create_context())->GetStyleSheetContainer(), nullptr);
}

// What a context error prints on the error stream: the box's text (the test box writes it
// there) and the fatal exit's line.
std::string context_error_output(const std::string& message) {
    // The messages passed in leave out the closing full stop, which is added here. The location is
    // part of the expected text too, so a change in the place context_error reports fails each
    // case that uses this.
    return test_support::exactly("Fatal error in mod - " + message +
                                 ".\nExiting with exit status '1'. Function context_error, at file "
                                 "src/ui/core/ui_context:167\n");
}

// One forbidden sequence of calls. The number only labels a failure; what is checked is the
// message and the exit code.
struct Misuse {
    int number;
    const char* message;
    std::function<void()> run;
};

TEST_F(ContextDeathTest, EveryMisuseEndsTheProgramWithItsMessage) {
    const ContextId a = register_context(nullptr);
    const ContextId b = register_context(nullptr);
    // Destroyed while a and b still live, so the handles do not start over and this id stays
    // invalid for the whole test.
    const ContextId stale = register_context(nullptr);
    destroy_context(stale);
    ResourceId destroyed_element;
    {
        // Leaves an id that was valid in context a and no longer is. It is copied before
        // destroy_resource, after which the element must not be read, and the context is closed
        // again so that each case starts with none open.
        open_context(a);
        Element* element = create_element(a, nullptr);
        destroyed_element = element->resource_id;
        destroy_resource(a, element);
        close_context(a);
    }

    // Each case runs in its own child process, so a context it leaves open does not reach the
    // next. Messages repeat where several functions report the same broken rule.
    const std::vector<Misuse> cases = {
        {0, "Attempted to open a UI context without closing another UI context",
         [&] {
             open_context(a);
             open_context(a);
         }},
        {0, "Attempted to open a UI context without closing another UI context",
         [&] {
             // open_context_if_needed accepts that a is open when asked for a, but not when asked
             // for b.
             open_context(a);
             open_context_if_needed(b);
         }},
        {0, "Attempted to open a UI context without closing another UI context",
         [&] {
             // Even destroying a different, valid context is refused while one is open.
             open_context(a);
             destroy_context(b);
         }},
        {0, "Attempted to open a UI context without closing another UI context",
         [&] {
             open_context(a);
             destroy_all_contexts();
         }},
        {0, "Attempted to open a UI context without closing another UI context",
         [&] {
             // The test does not write this file, yet the error named is the open context: that
             // check comes before any report about the file.
             open_context(a);
             create_context_from_document("menu.rml");
         }},
        {1, "Attempted to open an invalid UI context", [&] { open_context(stale); }},
        {2, "Attempted to close a UI context without one being open", [&] { close_context(a); }},
        {2, "Attempted to close a UI context without one being open",
         [&] {
             // The first close succeeds; the second finds nothing open, which is the same error as
             // never having opened one.
             open_context(a);
             close_context(a);
             close_context(a);
         }},
        {3, "Attempted to close a different UI context than the one that's open",
         [&] {
             open_context(a);
             close_context(b);
         }},
        {4, "Attempted to destroy an invalid UI element", [&] { destroy_context(stale); }},
        {5, "Attempted to get the current UI context with no UI context open", [&] { get_current_context(); }},
        {6, "Attempted to create a UI resource with no open UI context", [&] { create_style(a); }},
        {6, "Attempted to create a UI resource with no open UI context", [&] { create_element(a, nullptr); }},
        {7, "Attempted to create a UI resource in a different UI context than the one that's open",
         [&] {
             open_context(a);
             create_style(b);
         }},
        {7, "Attempted to create a UI resource in a different UI context than the one that's open",
         [&] {
             // The check is on the context argument: the root element belongs to a, the open
             // context, and b is still refused.
             open_context(a);
             add_tracked_element(b, get_context_root_element(a));
         }},
        {8, "Attempted to update a UI element with no open UI context",
         [&] { queue_element_update(a, destroyed_element); }},
        {9, "Attempted to update a UI element in a different UI context than the one that's open",
         [&] {
             // The context is the open one here; it is the id that fails, because its element was
             // destroyed, and the message is the same as for a wrong context.
             open_context(a);
             queue_element_update(a, destroyed_element);
         }},
        {9, "Attempted to update a UI element in a different UI context than the one that's open",
         [&] {
             open_context(a);
             queue_element_update(b, create_style(a)->resource_id);
         }},
        {10, "Attempted to set the text of a UI element with no open UI context",
         [&] { queue_element_text(a, get_context_root_element(a), "text"); }},
        {11, "Attempted to set the text of a UI element in a different UI context than the one that's open",
         [&] {
             open_context(a);
             queue_element_text(b, get_context_root_element(b), "text");
         }},
        {12, "Attempted to get a UI resource with no open UI context", [&] { get_resource(0x00100000); }},
        {13, "Failed to get a UI resource from the current open UI context",
         [&] {
             // get_resource takes no context argument: it looks in the open one, where this id is
             // no longer found.
             open_context(a);
             get_resource(destroyed_element);
         }},
        {14, "Attempted to destroy a UI resource with no open UI context",
         [&] { destroy_resource(a, destroyed_element); }},
        {14, "Attempted to destroy a UI resource with no open UI context", [&] { clear_context(a); }},
        {15, "Attempted to destroy a UI resource in a different UI context than the one that's open",
         [&] {
             open_context(a);
             destroy_resource(b, create_style(a)->resource_id);
         }},
        {15, "Attempted to destroy a UI resource in a different UI context than the one that's open",
         [&] {
             open_context(a);
             clear_context(b);
         }},
        {16, "Attempted to destroy a UI resource that doesn't exist in the current context",
         [&] {
             // The context is open and matches the argument, so the check that the resource exists
             // is the one that fails.
             open_context(a);
             destroy_resource(a, destroyed_element);
         }},
        {17, "Attempted to get the document of an invalid UI context", [&] { get_context_document(stale); }},
        {17, "Attempted to get the document of an invalid UI context", [&] { get_context_root_element(stale); }},
        {18, "Attempted to get the autofocus element of an invalid UI context",
         [&] { get_context_autofocus_element(stale); }},
        {19, "Attempted to set the autofocus element of an invalid UI context",
         [&] { set_context_autofocus_element(stale, nullptr); }},
        {20, "Internal error in UI context", [&] { apply_queued_updates(a); }},
        {20, "Internal error in UI context",
         [&] {
             // Naming a context other than the open one gives the same error as having none open.
             open_context(a);
             apply_queued_updates(b);
         }},
        {21, "Unknown UI context error", [] { context_error(21); }},
    };
    for (const Misuse& misuse : cases) {
        // Names the case in a failure report, since all cases are checked by the same statement.
        SCOPED_TRACE(misuse.number);
        EXPECT_EXIT(misuse.run(), ::testing::ExitedWithCode(1), context_error_output(misuse.message));
    }
}

// Guards an order of steps: create_context must look for an open context before it waits for
// ui_mutex. This thread has the context open and the frame thread holds the mutex, so waiting for
// the mutex first would leave each thread waiting for the other, and the child process would never
// exit.
TEST_F(ContextDeathTest, CreateContextWithAContextOpenFailsAtOnceWhileTheFrameHoldsTheUiMutex) {
    const ContextId a = register_context(nullptr);
    EXPECT_EXIT(
        {
            open_context(a);
            // The frame: it holds ui_mutex and waits to open the context this thread has open.
            std::mutex handshake;
            std::condition_variable holding;
            bool frame_holds_ui_mutex = false;
            std::thread frame([&] {
                std::lock_guard ui(ui_mutex);
                {
                    // The flag is set under the lock and tested by the wait's predicate, so a
                    // notification sent before the wait begins is not lost.
                    std::lock_guard lock(handshake);
                    frame_holds_ui_mutex = true;
                }
                holding.notify_one();
                // The main thread may go on before this call blocks, but ui_mutex is held either
                // way. The call cannot finish while the other thread keeps the context open, so
                // the thread is detached; joining it would hang.
                open_context(a);
            });
            frame.detach();
            std::unique_lock lock(handshake);
            holding.wait(lock, [&] { return frame_holds_ui_mutex; });
            create_context();
        },
        ::testing::ExitedWithCode(1),
        context_error_output("Attempted to open a UI context without closing another UI context"));
}

} // namespace
