#include "plixoui/ui_context.h"

#include "context_internal.h"
#include "plixoui/error_message.h"
#include "plixoui/ui_state.h"
#include "thalvix/error.h"
#include "ui_internal.h"
#include "ui_toolkit/core.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>
#include <unordered_map>
#include <utility>

namespace plixoui {

namespace detail {
thread_local ContextId open_context_id = kNoContext;
thread_local ContextData* open_context_data = nullptr;
} // namespace detail

using detail::open_context_data;
using detail::open_context_id;

namespace {

struct ContextRegistry {
    std::recursive_mutex registry_mutex;
    SlotMap<ContextData> contexts;
    std::unordered_map<Rml::ElementDocument*, ContextId> document_contexts;
    std::shared_ptr<const Rml::StyleSheetContainer> style_sheet;
};

// Never destroyed: its contexts hold toolkit documents and elements that the toolkit may
// already have torn down when static objects are destroyed at exit.
ContextRegistry& registry() {
    static auto* instance = new ContextRegistry;
    return *instance;
}

// The document of a context registered without one (or whose document did not load). Made
// outside any toolkit context, so destroying it at exit needs nothing of the toolkit.
Rml::ElementDocument* placeholder_document() {
    static Rml::ElementDocument placeholder("");
    return &placeholder;
}

// Looks the context up under the registry's mutex and runs `use` on it there; an invalid id
// raises `error` once the mutex is released.
template <typename Use> auto with_context(ContextId id, std::uint32_t error, Use use) {
    std::unique_lock lock(registry().registry_mutex);
    ContextData* data = registry().contexts.find(id);
    if (!data) {
        lock.unlock();
        context_error(error);
    }
    return use(*data);
}

// Records the toolkit's error messages instead of logging them, so that a failed load is
// reported once, with its reasons, through the error box. Installed under ui_mutex, which
// guards every use of the toolkit.
class ToolkitErrorCapture : public Rml::SystemInterface {
public:
    ToolkitErrorCapture() : previous_(Rml::GetSystemInterface()) { Rml::SetSystemInterface(this); }
    ~ToolkitErrorCapture() override { Rml::SetSystemInterface(previous_); }
    ToolkitErrorCapture(const ToolkitErrorCapture&) = delete;
    ToolkitErrorCapture& operator=(const ToolkitErrorCapture&) = delete;

    const std::vector<std::string>& errors() const { return errors_; }

    double GetElapsedTime() override { return previous_->GetElapsedTime(); }
    bool LogMessage(Rml::Log::Type type, const Rml::String& message) override {
        if (type == Rml::Log::LT_ERROR || type == Rml::Log::LT_ASSERT) {
            errors_.push_back(message);
            return true;
        }
        return previous_->LogMessage(type, message);
    }
    void SetMouseCursor(const Rml::String& cursor_name) override { previous_->SetMouseCursor(cursor_name); }
    void SetClipboardText(const Rml::String& text) override { previous_->SetClipboardText(text); }
    void GetClipboardText(Rml::String& text) override { previous_->GetClipboardText(text); }
    void ActivateKeyboard(Rml::Vector2f caret_position, float line_height) override {
        previous_->ActivateKeyboard(caret_position, line_height);
    }
    void DeactivateKeyboard() override { previous_->DeactivateKeyboard(); }

private:
    Rml::SystemInterface* previous_;
    std::vector<std::string> errors_;
};

std::string describe_load_failure(const std::filesystem::path& path, const std::vector<std::string>& reasons) {
    std::string text = "Failed to load the UI document \"" + path.string() + "\"";
    for (std::size_t i = 0; i < reasons.size(); ++i) {
        text += (i == 0 ? ": " : "; ") + reasons[i];
    }
    return text;
}

// Takes the context for the calling thread while it is being destroyed (it is no longer
// opened the ordinary way), destroys every resource with it open and releases it. The
// resources' toolkit elements leave their documents under ui_mutex, like every other change
// the frame could otherwise see half done; the order ui_mutex, then a context's mutex, is the
// frame's own.
void tear_down(ContextId id, ContextData& data) {
    std::lock_guard ui(ui_mutex);
    data.mutex.lock();
    open_context_id = id;
    open_context_data = &data;
    clear_context(id);
    detail::destroy_remaining_resources(id);
    data.torn_down = true;
    detail::note_ui_change();
    open_context_id = kNoContext;
    open_context_data = nullptr;
    data.mutex.unlock();
}

// Erases torn-down contexts once no thread is inside open_context or close_context for them
// (a thread that waited for one finds it torn down and ends the program with error 1 before
// it lets go). Their documents leave the toolkit context.
void erase_contexts(const std::vector<ContextId>& ids) {
    ContextRegistry& r = registry();
    for (;;) {
        {
            std::lock_guard ui(ui_mutex);
            std::lock_guard lock(r.registry_mutex);
            bool busy = false;
            for (ContextId id : ids) {
                busy = busy || r.contexts.find(id)->openers != 0;
            }
            if (!busy) {
                detail::note_ui_change();
                for (ContextId id : ids) {
                    Rml::ElementDocument* document = r.contexts.find(id)->document;
                    if (auto found = r.document_contexts.find(document);
                        found != r.document_contexts.end() && found->second == id) {
                        r.document_contexts.erase(found);
                    }
                    if (document != placeholder_document()) {
                        document->Close();
                    }
                    r.contexts.erase(id);
                }
                // Handles start again from the first once no context is left.
                if (r.contexts.live_count() == 0) {
                    r.contexts.clear();
                }
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

ContextData::ContextData(Rml::ElementDocument* context_document) : document(context_document), root(context_document) {}

ContextId register_context(Rml::ElementDocument* document) {
    Rml::ElementDocument* placeholder = placeholder_document();
    ContextRegistry& r = registry();
    std::lock_guard lock(r.registry_mutex);
    const ContextId id = r.contexts.emplace(document ? document : placeholder);
    if (document) {
        r.document_contexts.emplace(document, id);
    }
    return id;
}

ContextId create_context() {
    // Checked before any lock: a thread with a context open that waited for ui_mutex would
    // deadlock against the frame, which holds ui_mutex while it opens shown contexts.
    if (open_context_id != kNoContext) {
        context_error(0);
    }
    std::lock_guard ui(ui_mutex);
    Rml::ElementDocument* document = create_empty_document();
    if (document) {
        std::shared_ptr<const Rml::StyleSheetContainer> sheet;
        {
            std::lock_guard lock(registry().registry_mutex);
            sheet = registry().style_sheet;
        }
        document->SetStyleSheetContainer(std::move(sheet));
    }
    const ContextId id = register_context(document);
    open_context(id);
    Element& root = open_context_data->root;
    // Children of this root are owned through the root alone.
    root.wraps_external = false;
    root.set_width(100.0f, Unit::Percent);
    root.set_height(100.0f, Unit::Percent);
    root.set_display(Display::Flex);
    close_context(id);
    if (document) {
        document->Hide();
    }
    return id;
}

ContextId create_context_from_document(const std::filesystem::path& path) {
    if (open_context_id != kNoContext) {
        context_error(0);
    }
    ContextId id;
    Rml::ElementDocument* document;
    std::vector<std::string> reasons;
    {
        // Custom tags in the document are made while the new context is open on this thread.
        std::lock_guard ui(ui_mutex);
        id = register_context(nullptr);
        open_context(id);
        {
            ToolkitErrorCapture capture;
            document = load_document(path);
            reasons = capture.errors();
        }
        if (!ui_state) {
            reasons.push_back("the UI is not running");
        }
        if (document) {
            std::lock_guard lock(registry().registry_mutex);
            open_context_data->document = document;
            open_context_data->root.element = document;
            registry().document_contexts.emplace(document, id);
        }
        close_context(id);
    }
    if (!document) {
        show_error_message(describe_load_failure(path, reasons).c_str());
    }
    return id;
}

void load_style_sheet_file(const std::filesystem::path& path) {
    std::error_code error;
    std::ifstream in;
    if (std::filesystem::is_regular_file(path, error)) {
        in.open(path, std::ios::binary);
    }
    std::string text;
    if (in.is_open()) {
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (!in.is_open() || in.bad()) {
        Rml::Log::Message(Rml::Log::LT_ERROR, "%s: cannot read the style sheet; the previous one stays",
                          path.string().c_str());
        return;
    }
    // The sheet is named by its file name alone in messages.
    const std::string full = path.string();
    const std::size_t slash = full.find_last_of("/\\");
    Rml::StreamMemory stream(std::move(text));
    stream.SetSourceURL(slash == std::string::npos ? full : full.substr(slash + 1));
    std::shared_ptr<Rml::StyleSheetContainer> sheet = Rml::Factory::InstanceStyleSheetStream(&stream);
    if (!sheet) {
        Rml::Log::Message(Rml::Log::LT_ERROR, "%s: style sheet not loaded; the previous one stays",
                          path.string().c_str());
        return;
    }
    std::lock_guard lock(registry().registry_mutex);
    registry().style_sheet = std::move(sheet);
}

bool try_open_context(ContextId id) {
    if (open_context_id != kNoContext) {
        context_error(0);
    }
    ContextData* data;
    {
        std::lock_guard lock(registry().registry_mutex);
        data = registry().contexts.find(id);
        if (!data || data->closing) {
            return false;
        }
        ++data->openers;
    }
    // Waits while another thread has the context open; never with the registry's mutex held.
    data->mutex.lock();
    if (data->torn_down) {
        // Destroyed while this thread waited: let go, so that its erasure can go on.
        data->mutex.unlock();
        std::lock_guard lock(registry().registry_mutex);
        --data->openers;
        return false;
    }
    open_context_id = id;
    open_context_data = data;
    return true;
}

void open_context(ContextId id) {
    if (!try_open_context(id)) {
        context_error(1);
    }
}

void close_context(ContextId id) {
    if (open_context_id == kNoContext) {
        context_error(2);
    }
    if (open_context_id != id) {
        context_error(3);
    }
    ContextData* data = open_context_data;
    open_context_id = kNoContext;
    open_context_data = nullptr;
    // Whoever had the context open may have changed its elements.
    detail::note_ui_change();
    data->mutex.unlock();
    std::lock_guard lock(registry().registry_mutex);
    --data->openers;
}

bool open_context_if_needed(ContextId id) {
    if (open_context_id == id) {
        return false;
    }
    open_context(id);
    return true;
}

ContextId close_current_context() {
    const ContextId previous = open_context_id;
    if (previous != kNoContext) {
        close_context(previous);
    }
    return previous;
}

ContextId get_current_context() {
    if (open_context_id == kNoContext) {
        context_error(5);
    }
    return open_context_id;
}

Element* get_context_root_element(ContextId id) {
    return with_context(id, 17, [](ContextData& data) { return &data.root; });
}

Rml::ElementDocument* get_context_document(ContextId id) {
    return with_context(id, 17, [](ContextData& data) { return data.document; });
}

void set_context_autofocus_element(ContextId id, Element* element) {
    with_context(id, 19, [&](ContextData& data) { data.autofocus_element = element; });
}

Element* get_context_autofocus_element(ContextId id) {
    return with_context(id, 18, [](ContextData& data) { return data.autofocus_element; });
}

void detail::forget_autofocus_element(ContextData& data, const Element* element) {
    std::lock_guard lock(registry().registry_mutex);
    if (data.autofocus_element == element) {
        data.autofocus_element = nullptr;
    }
}

namespace {

// The capture flags: an invalid id is ignored.
void set_capture_flag(ContextId id, bool ContextData::*flag, bool value) {
    std::lock_guard lock(registry().registry_mutex);
    if (ContextData* data = registry().contexts.find(id)) {
        data->*flag = value;
    }
}

bool capture_flag(ContextId id, bool ContextData::*flag) {
    std::lock_guard lock(registry().registry_mutex);
    const ContextData* data = registry().contexts.find(id);
    return data && data->*flag;
}

} // namespace

void set_context_captures_input(ContextId id, bool captures) {
    set_capture_flag(id, &ContextData::captures_input, captures);
}

void set_context_captures_mouse(ContextId id, bool captures) {
    set_capture_flag(id, &ContextData::captures_mouse, captures);
}

bool context_captures_input(ContextId id) {
    return capture_flag(id, &ContextData::captures_input);
}

bool context_captures_mouse(ContextId id) {
    return capture_flag(id, &ContextData::captures_mouse);
}

ContextId get_context_of_document(Rml::ElementDocument* document) {
    std::lock_guard lock(registry().registry_mutex);
    auto found = registry().document_contexts.find(document);
    return found == registry().document_contexts.end() ? kNoContext : found->second;
}

void destroy_context(ContextId id) {
    ContextData* data;
    {
        std::unique_lock lock(registry().registry_mutex);
        data = registry().contexts.find(id);
        if (!data || data->closing) {
            lock.unlock();
            context_error(4);
        }
        if (open_context_id != kNoContext) {
            lock.unlock();
            context_error(0);
        }
        data->closing = true;
    }
    tear_down(id, *data);
    erase_contexts({id});
}

void destroy_all_contexts() {
    // Tearing a context down takes its mutex, which this thread would hold already.
    if (open_context_id != kNoContext) {
        context_error(0);
    }
    detail::hide_every_context();
    std::vector<ContextId> ids;
    std::vector<ContextData*> records;
    {
        std::lock_guard lock(registry().registry_mutex);
        // Contexts already being destroyed by destroy_context are left to it.
        registry().contexts.for_each([&](ContextId id, ContextData& data) {
            if (!data.closing) {
                data.closing = true;
                ids.push_back(id);
                records.push_back(&data);
            }
        });
    }
    // The registry's mutex is not held while waiting for a context: a thread that has one open
    // may still need it for lookups before it closes.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        tear_down(ids[i], *records[i]);
    }
    erase_contexts(ids);
    // The shared sheet is the toolkit's, which the UI shutdown stops next; the next start-up loads
    // it again before it creates a context.
    std::lock_guard lock(registry().registry_mutex);
    registry().style_sheet.reset();
}

void context_error(std::uint32_t number) {
    static constexpr const char* kMessages[] = {
        "Attempted to open a UI context without closing another UI context",
        "Attempted to open an invalid UI context",
        "Attempted to close a UI context without one being open",
        "Attempted to close a different UI context than the one that's open",
        "Attempted to destroy an invalid UI element",
        "Attempted to get the current UI context with no UI context open",
        "Attempted to create a UI resource with no open UI context",
        "Attempted to create a UI resource in a different UI context than the one that's open",
        "Attempted to update a UI element with no open UI context",
        "Attempted to update a UI element in a different UI context than the one that's open",
        "Attempted to set the text of a UI element with no open UI context",
        "Attempted to set the text of a UI element in a different UI context than the one that's open",
        "Attempted to get a UI resource with no open UI context",
        "Failed to get a UI resource from the current open UI context",
        "Attempted to destroy a UI resource with no open UI context",
        "Attempted to destroy a UI resource in a different UI context than the one that's open",
        "Attempted to destroy a UI resource that doesn't exist in the current context",
        "Attempted to get the document of an invalid UI context",
        "Attempted to get the autofocus element of an invalid UI context",
        "Attempted to set the autofocus element of an invalid UI context",
        "Internal error in UI context",
    };
    const char* message = number < std::size(kMessages) ? kMessages[number] : "Unknown UI context error";
    const std::string text = std::string("Fatal error in mod - ") + message + ".";
    show_error_message(text.c_str());
    // Locks held at this moment stay held: the process ends here.
    thalvix::fatal_exit("src/ui/core/ui_context", 167, "context_error", 1);
}

} // namespace plixoui
