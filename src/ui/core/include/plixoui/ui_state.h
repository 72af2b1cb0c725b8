#pragma once

// The process-wide state of the UI and the lock that guards it, and the operations on the
// toolkit context "main" that the UI contexts use. While the UI is down (no UiState) the
// document operations give null and the shown-context operations do nothing.

#include "plixoui/ui_handles.h"
#include "ui_toolkit/context.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

namespace plixoui {

struct ShownContext {
    ContextId context_id = kNoContext;
    Rml::ElementDocument* document = nullptr; // the context's document, not owned
};

struct UiState {
    // In the order shown; the last one is the topmost.
    std::vector<ShownContext> shown_contexts;
    // The toolkit context "main"; owned by the toolkit.
    Rml::Context* toolkit_context = nullptr;
};

// Null while the UI is down. Guarded by ui_mutex.
extern std::unique_ptr<UiState> ui_state;
// Recursive: toolkit event handlers inside the frame show and hide contexts on the same thread.
// Taken before the context registry's mutex and before any context's own mutex; a thread with
// a context open must close it before waiting for this one.
extern std::recursive_mutex ui_mutex;

// Loads a document file into the toolkit context; null when it cannot be loaded (the toolkit
// logs why) or the UI is down. Takes ui_mutex.
Rml::ElementDocument* load_document(const std::filesystem::path& path);
// A new empty document with the tag "body"; null while the UI is down. Takes ui_mutex.
Rml::ElementDocument* create_empty_document();
// Hides the document of every shown context and empties the list; the calling thread's open
// context is not closed first. Takes ui_mutex.
void hide_all_contexts();

} // namespace plixoui
