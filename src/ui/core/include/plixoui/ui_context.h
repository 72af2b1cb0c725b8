#pragma once

// UI contexts: one toolkit document each, with the styles and elements made in it. Menus, the
// prompt overlay and every menu a mod builds are contexts.
//
// A thread opens at most one context at a time and holds that context's mutex from
// open_context to close_context; the resource operations act on the calling thread's open
// context. Lock order: ui_mutex, then the registry's mutex, then a context's own mutex. A
// thread with a context open may still call the lookups (they take the registry's mutex only
// briefly), and nothing waits for a context's mutex while holding the registry's.
//
// Every misuse of a context or resource ends the program through context_error.

#include "plixoui/slot_map.h"
#include "plixoui/ui_element.h"
#include "plixoui/ui_handles.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace Rml {
class ElementDocument;
}

namespace plixoui {

// A text for an element, put into its toolkit element as markup at the next frame.
struct QueuedText {
    std::string text;       // already escaped
    ResourceId resource_id; // the element's id when queued; kNoResource when it had none yet
    Element* element;
};

struct ContextData {
    explicit ContextData(Rml::ElementDocument* context_document);
    ContextData(const ContextData&) = delete;
    ContextData& operator=(const ContextData&) = delete;

    std::mutex mutex; // held by the thread that has the context open
    SlotMap<std::unique_ptr<Style>> resources;
    Rml::ElementDocument* document; // owned by the toolkit, or the process's placeholder document
    Element root;                   // wraps the document
    Element* autofocus_element = nullptr;
    // Elements that die with the context although no element destroys them: children of
    // elements that wrap toolkit elements made elsewhere. In the order added.
    std::vector<Element*> tracked_elements;
    std::unordered_set<ResourceId> pending_updates;
    std::vector<QueuedText> pending_texts;
    bool captures_input = true;
    bool captures_mouse = true;
    // Element events being handled on the thread that has the context open, and the elements
    // destroyed meanwhile, deleted once the last handling has ended (ElementEventScope).
    std::uint32_t handling_events = 0;
    std::vector<std::unique_ptr<Style>> deferred_destructions;

    // Destruction. Guarded by the registry's mutex: the context is being destroyed and is no
    // longer opened (closing), and the threads between open_context's check and the end of
    // close_context (openers), which the record must outlive.
    bool closing = false;
    std::uint32_t openers = 0;
    // Guarded by `mutex`: the resources are gone; a thread that waited to open it finds it invalid.
    bool torn_down = false;
};

// Registry of contexts.
ContextId register_context(Rml::ElementDocument* document);
// A new empty, hidden document with the shared style sheet; its root fills the screen as a
// flex box. Error 0 when the calling thread has a context open.
ContextId create_context();
// Loads a document file into a new context. A document that does not load is reported once
// through the error box and the context keeps the placeholder document.
ContextId create_context_from_document(const std::filesystem::path& path);
// Replaces the style sheet given to contexts created from now on; a file that cannot be read
// or parsed leaves the previous sheet and is logged.
void load_style_sheet_file(const std::filesystem::path& path);

void open_context(ContextId id);
// As open_context, except that an invalid context (or one being destroyed) is not an error:
// false, and nothing is open.
bool try_open_context(ContextId id);
void close_context(ContextId id);
// Opens it unless the thread has exactly this context open; true when it opened it.
bool open_context_if_needed(ContextId id);
// Closes the thread's open context, if any, and returns its id (kNoContext when none was open).
ContextId close_current_context();
ContextId get_current_context();

Element* get_context_root_element(ContextId id);
Rml::ElementDocument* get_context_document(ContextId id);
void set_context_autofocus_element(ContextId id, Element* element);
Element* get_context_autofocus_element(ContextId id);
// An invalid id is ignored by the setters and reads as false.
void set_context_captures_input(ContextId id, bool captures);
void set_context_captures_mouse(ContextId id, bool captures);
bool context_captures_input(ContextId id);
bool context_captures_mouse(ContextId id);
ContextId get_context_of_document(Rml::ElementDocument* document);

// Destroys the context's resources with the context open, unloads its document and forgets it.
void destroy_context(ContextId id);
// UI shutdown: hides every shown context, destroys every context and releases the shared style
// sheet. The calling thread must not have a context open.
void destroy_all_contexts();

[[noreturn]] void context_error(std::uint32_t number);

// An element event being handled in the calling thread's open context (with none open it
// counts nothing). While one is, destroy_resource takes an element out of the context, its
// parent and the document tree at once, but deletes it only when the last handling has ended:
// the handlers may destroy the element that runs them, or its owner, under the code that is
// still running them.
class ElementEventScope {
public:
    ElementEventScope();
    ~ElementEventScope();
    ElementEventScope(const ElementEventScope&) = delete;
    ElementEventScope& operator=(const ElementEventScope&) = delete;

private:
    ContextData* data_;
};

// Resources of the calling thread's open context, which `id` must name.
Style* add_resource(ContextId id, std::unique_ptr<Style> resource);
template <typename T> T* add_resource(ContextId id, std::unique_ptr<T> resource) {
    return static_cast<T*>(add_resource(id, std::unique_ptr<Style>(std::move(resource))));
}
Style* create_style(ContextId id);
Element* create_element(ContextId id, Element* parent);
// Ends the program unless `id` is the calling thread's open context, with the errors adding a
// resource there would raise (6 none open, 7 another one open).
void require_open_context(ContextId id);
Style* get_resource(ResourceId resource);
// As get_resource, but null for an id the open context does not hold.
Style* find_resource(ResourceId resource);
void destroy_resource(ContextId id, ResourceId resource);
void destroy_resource(ContextId id, Element* element);
void add_tracked_element(ContextId id, Element* element);
void queue_element_update(ContextId id, ResourceId resource);
void queue_element_text(ContextId id, Element* element, std::string text);
// Delivers the queued update events, then the queued texts (the later of two texts for one
// element wins). Run by the frame with the context open.
void apply_queued_updates(ContextId id);
// Whether update events or texts wait in the open context `id` for the next frame.
bool has_queued_updates(ContextId id);
// Destroys the root's children and the tracked elements.
void clear_context(ContextId id);

} // namespace plixoui
