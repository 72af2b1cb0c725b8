/*
 * Owns the documents and data models of one context and clears its plain pointers to elements
 * (focus, hover, press, drag) when those elements leave. The last document in the list is the
 * front one. Update binds data, lays out and refreshes the hover; Render then passes on the shown
 * documents in list order. An unloaded document is kept until the next Update, since its own
 * handlers may still be running.
 */
#include "ui_toolkit/context.h"

#include "data_views.h"
#include "debugger_overlay.h"
#include "element_geometry.h"
#include "font_engine.h"
#include "form_controls.h"
#include "layout_engine.h"
#include "toolkit_internal.h"
#include "ui_toolkit/core.h"

#include <algorithm>
#include <cmath>

namespace Rml {

Context::Context(const String& name, Vector2i dimensions) : name_(name), dimensions_(dimensions) {}

Context::~Context() {
    Detail::DetachDebugger(*this);
    // Pointers and chains go before the documents, so nothing here still names an element while
    // elements are destroyed.
    focus_ = hover_ = pressed_ = drag_element_ = nullptr;
    hover_chain_.clear();
    active_chain_.clear();
    unloaded_.clear();
    documents_.clear();
}

void Context::SetDimensions(Vector2i dimensions) {
    // Clamped before the comparison: {-5, 200} becomes {0, 200}, and asking for it again causes no
    // new layout.
    dimensions = {std::max(0, dimensions.x), std::max(0, dimensions.y)};
    if (dimensions == dimensions_)
        return;
    dimensions_ = dimensions;
    layout_everything_ = true;
}

void Context::SetDensityIndependentPixelRatio(float ratio) {
    // A NaN, infinite, zero or negative ratio is dropped and the old one stays.
    if (!std::isfinite(ratio) || ratio <= 0.0f || ratio == dp_ratio_)
        return;
    dp_ratio_ = ratio;
    layout_everything_ = true; // every dp length and font size changes
}

bool Context::Update() {
    // Documents unloaded since the last update are destroyed here, so a pointer to one must not be
    // kept past this call.
    unloaded_.clear();
    // Bound values go into their elements before styles and layout look at them.
    Detail::UpdateDataModels(data_models_);
    // What changed until now is taken below; what changes from here on (the hover refreshed at
    // the end, handlers it runs) waits for the next update.
    update_pending_ = false;
    // Fonts loaded since the last update may serve text that chose another face before.
    int font_generation = Detail::GetFontEngine().Generation();
    if (font_generation != font_generation_) {
        font_generation_ = font_generation;
        layout_everything_ = true;
    }
    std::vector<ElementDocument*> documents;
    documents.reserve(documents_.size());
    for (const auto& document : documents_)
        documents.push_back(document.get());
    Detail::UpdateLayout(documents, dimensions_, dp_ratio_, layout_everything_);
    Detail::UpdateDebugger(*this, layout_everything_);
    // Cleared only after layout and debugger have read it, and before the hover refresh, whose
    // handlers may set it again for the next update.
    layout_everything_ = false;
    RefreshHover();
    return true;
}

bool Context::HasPendingUpdate() const {
    // Tests what Update would take up, without clearing it. Data models carry their own dirty
    // marks, so they are asked one by one below.
    if (update_pending_ || layout_everything_ || Detail::GetFontEngine().Generation() != font_generation_)
        return true;
    return std::any_of(data_models_.begin(), data_models_.end(),
                       [](const auto& model) { return model.second->all_dirty_ || !model.second->dirty_.empty(); });
}

bool Context::Render() {
    std::vector<ElementDocument*> shown;
    for (const auto& document : documents_)
        if (document->IsShown())
            shown.push_back(document.get());
    Detail::RenderDocuments(shown);
    Detail::RenderDebugger(*this);
    return true;
}

ElementDocument* Context::AddDocument(std::unique_ptr<ElementDocument> document) {
    // Null passes through as null, so the loaders can hand in their result unchecked.
    if (!document)
        return nullptr;
    document->context_ = this;
    documents_.push_back(std::move(document));
    return documents_.back().get();
}

ElementDocument* Context::LoadDocument(const String& path) {
    // Loading collects the bound places here; they are tied to the data models once the document
    // is in the context.
    Detail::DataBindingSites sites;
    return Detail::BindDocumentData(data_models_, AddDocument(Detail::LoadDocumentFile(path, sites)), sites);
}

ElementDocument* Context::LoadDocumentFromMemory(const String& rml, const String& source_url) {
    Detail::DataBindingSites sites;
    return Detail::BindDocumentData(data_models_, AddDocument(Detail::LoadDocumentText(rml, source_url, sites)), sites);
}

ElementDocument* Context::CreateDocument(const String& tag) {
    return AddDocument(std::make_unique<ElementDocument>(tag));
}

void Context::UnloadDocument(ElementDocument* document) {
    // The search is run twice because handlers run by Hide can change the vector, which would
    // leave an earlier iterator invalid. A pointer that is not in the list is compared but not
    // followed.
    auto find = [&] {
        return std::find_if(documents_.begin(), documents_.end(), [&](const auto& d) { return d.get() == document; });
    };
    if (find() == documents_.end())
        return;
    // Hiding sends events (blur, hide) whose handlers may unload documents, this one included.
    document->Hide();
    auto found = find();
    if (found == documents_.end())
        return;
    OnElementDetach(document);
    // Ownership moves instead of ending: this call may come from a handler of the very document
    // being unloaded.
    unloaded_.push_back(std::move(*found));
    documents_.erase(found);
}

ElementDocument* Context::GetDocument(int index) const {
    return index >= 0 && index < GetNumDocuments() ? documents_[static_cast<std::size_t>(index)].get() : nullptr;
}

void Context::PullDocumentToFront(ElementDocument* document) {
    auto found = std::find_if(documents_.begin(), documents_.end(), [&](const auto& d) { return d.get() == document; });
    if (found != documents_.end() && found + 1 != documents_.end()) {
        // Moves one document to the end and keeps the order of the rest: pulling B in [A, B, C]
        // gives [A, C, B].
        std::rotate(found, found + 1, documents_.end());
        update_pending_ = true; // drawn in another order
    }
}

bool Context::SetFocus(Element* element, bool focus_visible) {
    // Focusing the focused element again sends no events and only updates the keyboard mark.
    if (element == focus_) {
        if (element)
            element->SetPseudoClass("focus-visible", focus_visible);
        return true;
    }
    Element* old_focus = focus_;
    // Set before the blur is sent, so that a handler's own SetFocus starts from the new state and
    // the comparison after the blur can detect it.
    focus_ = element;
    // A document remembers what had focus in it, to give it back when it is shown again.
    if (ElementDocument* document = old_focus ? old_focus->GetOwnerDocument() : nullptr;
        document && (!element || element->GetOwnerDocument() != document)) {
        document->remembered_focus_ = old_focus;
        // The shared flag tells later whether the remembered pointer still leads to a living
        // element.
        document->remembered_focus_alive_ = Detail::ElementAccess::Alive(*old_focus);
    }
    if (old_focus) {
        old_focus->SetPseudoClass("focus", false);
        old_focus->SetPseudoClass("focus-visible", false);
        old_focus->DispatchEvent(EventId::Blur, {});
    }
    // A blur handler may have moved the focus elsewhere; it then stands.
    if (focus_ != element)
        return false;
    if (element) {
        element->SetPseudoClass("focus", true);
        element->SetPseudoClass("focus-visible", focus_visible);
        element->DispatchEvent(EventId::Focus, {});
    }
    // True means that the focus arrived; a focus handler may have moved it on since.
    return true;
}

void Context::OnElementDetach(Element* element) {
    // Covers whatever lies within the leaving element, not just the element itself. Pointers are
    // dropped without sending blur or mouseout.
    auto inside = [element](Element* e) { return Detail::IsInside(e, element); };
    if (inside(focus_)) {
        // Asked while focus_ is still set, because the keyboard is put away only after it is
        // cleared.
        bool text_field = Detail::IsTextField(focus_);
        focus_->SetPseudoClass("focus", false);
        focus_->SetPseudoClass("focus-visible", false);
        focus_ = nullptr;
        if (text_field)
            GetSystemInterface()->DeactivateKeyboard();
    }
    // The chains run from the outermost element in, so what leaves is a tail of each.
    auto cut = [&](std::vector<Element*>& chain, const char* pseudo_class) {
        // With the chain [body, list, item], detaching list clears the class on list and item and
        // leaves [body], so body becomes the hovered element.
        auto first = std::find_if(chain.begin(), chain.end(), inside);
        for (auto e = first; e != chain.end(); ++e)
            (*e)->SetPseudoClass(pseudo_class, false);
        chain.erase(first, chain.end());
    };
    cut(hover_chain_, "hover");
    cut(active_chain_, "active");
    hover_ = hover_chain_.empty() ? nullptr : hover_chain_.back();
    if (inside(pressed_))
        pressed_ = nullptr;
    if (inside(drag_element_))
        drag_element_ = nullptr; // the drag goes on to its release, which then sends nothing
}

DataModelConstructor Context::CreateDataModel(const String& name, DataTypeRegister* data_type_register) {
    // An empty or taken name yields an empty constructor, and an existing model is left as it is.
    if (name.empty() || data_models_.count(name))
        return {};
    auto model = std::make_unique<DataModel>();
    if (!data_type_register) {
        model->own_register_ = std::make_unique<DataTypeRegister>();
        data_type_register = model->own_register_.get();
    }
    // Taken before the move, which leaves model null.
    DataModel* added = model.get();
    data_models_.emplace(name, std::move(model));
    return DataModelConstructor(added, data_type_register);
}

DataModel* Context::GetDataModel(const String& name) const {
    auto found = data_models_.find(name);
    return found == data_models_.end() ? nullptr : found->second.get();
}

} // namespace Rml
