#include "ui_toolkit/context.h"

#include "element_geometry.h"
#include "font_engine.h"
#include "layout_engine.h"
#include "toolkit_internal.h"

#include <algorithm>
#include <cmath>

namespace Rml {

Context::Context(const String& name, Vector2i dimensions) : name_(name), dimensions_(dimensions) {}

Context::~Context() {
    focus_ = nullptr;
    hover_ = nullptr;
    unloaded_.clear();
    documents_.clear();
}

void Context::SetDimensions(Vector2i dimensions) {
    dimensions = {std::max(0, dimensions.x), std::max(0, dimensions.y)};
    if (dimensions == dimensions_)
        return;
    dimensions_ = dimensions;
    layout_everything_ = true;
}

void Context::SetDensityIndependentPixelRatio(float ratio) {
    if (!std::isfinite(ratio) || ratio <= 0.0f || ratio == dp_ratio_)
        return;
    dp_ratio_ = ratio;
    layout_everything_ = true; // every dp length and font size changes
}

bool Context::Update() {
    unloaded_.clear();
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
    layout_everything_ = false;
    return true;
}

bool Context::Render() {
    std::vector<ElementDocument*> shown;
    for (const auto& document : documents_)
        if (document->IsShown())
            shown.push_back(document.get());
    Detail::RenderDocuments(shown);
    return true;
}

ElementDocument* Context::AddDocument(std::unique_ptr<ElementDocument> document) {
    if (!document)
        return nullptr;
    document->context_ = this;
    documents_.push_back(std::move(document));
    return documents_.back().get();
}

ElementDocument* Context::LoadDocument(const String& path) {
    return AddDocument(Detail::LoadDocumentFile(path));
}

ElementDocument* Context::LoadDocumentFromMemory(const String& rml, const String& source_url) {
    return AddDocument(Detail::LoadDocumentText(rml, source_url));
}

ElementDocument* Context::CreateDocument(const String& tag) {
    return AddDocument(std::make_unique<ElementDocument>(tag));
}

void Context::UnloadDocument(ElementDocument* document) {
    auto found = std::find_if(documents_.begin(), documents_.end(), [&](const auto& d) { return d.get() == document; });
    if (found == documents_.end())
        return;
    document->Hide();
    OnElementDetach(document);
    unloaded_.push_back(std::move(*found));
    documents_.erase(found);
}

ElementDocument* Context::GetDocument(int index) const {
    return index >= 0 && index < GetNumDocuments() ? documents_[static_cast<std::size_t>(index)].get() : nullptr;
}

void Context::PullDocumentToFront(ElementDocument* document) {
    auto found = std::find_if(documents_.begin(), documents_.end(), [&](const auto& d) { return d.get() == document; });
    if (found != documents_.end())
        std::rotate(found, found + 1, documents_.end());
}

bool Context::SetFocus(Element* element, bool focus_visible) {
    if (element == focus_) {
        if (element)
            element->SetPseudoClass("focus-visible", focus_visible);
        return true;
    }
    Element* old_focus = focus_;
    focus_ = element;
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
    return true;
}

void Context::OnElementDetach(Element* element) {
    auto inside = [element](Element* e) {
        for (; e; e = e->GetParentNode())
            if (e == element)
                return true;
        return false;
    };
    if (inside(focus_)) {
        focus_->SetPseudoClass("focus", false);
        focus_->SetPseudoClass("focus-visible", false);
        focus_ = nullptr;
    }
    if (inside(hover_))
        hover_ = nullptr;
}

// Input reaches elements through hit testing and focus, which need laid-out boxes: until then no
// input is consumed.
bool Context::ProcessKeyDown(Input::KeyIdentifier, int) {
    return false;
}
bool Context::ProcessKeyUp(Input::KeyIdentifier, int) {
    return false;
}
bool Context::ProcessTextInput(const String&) {
    return false;
}
bool Context::ProcessMouseMove(int, int, int) {
    return false;
}
bool Context::ProcessMouseButtonDown(int, int) {
    return false;
}
bool Context::ProcessMouseButtonUp(int, int) {
    return false;
}
bool Context::ProcessMouseWheel(float, int) {
    return false;
}
bool Context::ProcessMouseLeave() {
    hover_ = nullptr;
    return false;
}

DataModelConstructor Context::CreateDataModel(const String& name, DataTypeRegister* data_type_register) {
    if (name.empty() || data_models_.count(name))
        return {};
    auto model = std::make_unique<DataModel>();
    if (!data_type_register) {
        model->own_register_ = std::make_unique<DataTypeRegister>();
        data_type_register = model->own_register_.get();
    }
    DataModel* added = model.get();
    data_models_.emplace(name, std::move(model));
    return DataModelConstructor(added, data_type_register);
}

} // namespace Rml
