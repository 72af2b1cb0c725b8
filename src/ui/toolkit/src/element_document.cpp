/*
 * Shows, hides and closes a document, creates nodes for it, and passes on style and text changes.
 * Stacking, focus and unloading go through the context, so without one those steps are skipped
 * while the shown state and its events still work. Show and Hide dispatch their event last, once
 * state and focus are settled, and only when the shown state really changed.
 */
#include "ui_toolkit/element_document.h"

#include "focus_navigation.h"
#include "layout_engine.h"

#include "ui_toolkit/context.h"
#include "ui_toolkit/element_text.h"
#include "ui_toolkit/factory.h"
#include "ui_toolkit/style_sheet.h"

namespace Rml {

ElementDocument::ElementDocument(const String& tag) : Element(tag) {
    SetOwnerDocument(this);
}

ElementDocument::~ElementDocument() = default;

void ElementDocument::Show(ModalFlag modal_flag, FocusFlag focus_flag) {
    if (modal_flag != ModalFlag::Keep)
        modal_ = modal_flag == ModalFlag::Modal;
    bool was_shown = shown_;
    shown_ = true;
    if (!was_shown)
        NotePendingUpdate();
    PullToFront();
    if (context_ && (focus_flag == FocusFlag::Auto || focus_flag == FocusFlag::Document)) {
        Element* focus = context_->GetFocusElement();
        bool focus_inside = focus && focus->GetOwnerDocument() == this;
        Element* autofocus = focus_flag == FocusFlag::Auto ? Detail::FindAutofocusElement(*this) : nullptr;
        // The alive flag is read before the remembered pointer is followed, since that element may
        // have been destroyed in the meantime. It must also still belong to this document.
        Element* remembered = remembered_focus_ && *remembered_focus_alive_ &&
                                      remembered_focus_->GetOwnerDocument() == this && focus_flag == FocusFlag::Auto
                                  ? remembered_focus_
                                  : nullptr;
        // An autofocus element wins even over focus already inside the document. Otherwise
        // existing inner focus stays, then the remembered element is tried, and the document
        // itself takes focus if that one is missing or refuses.
        if (autofocus)
            autofocus->Focus(false);
        else if (!focus_inside && !(remembered && remembered->Focus(false)))
            Focus(false);
    }
    if (!was_shown)
        DispatchEvent(EventId::Show, {});
}

void ElementDocument::Hide() {
    if (!shown_)
        return;
    shown_ = false;
    NotePendingUpdate();
    if (context_) {
        if (Element* focus = context_->GetFocusElement(); focus && focus->GetOwnerDocument() == this)
            context_->SetFocus(nullptr, false);
    }
    DispatchEvent(EventId::Hide, {});
}

void ElementDocument::PullToFront() {
    if (context_)
        context_->PullDocumentToFront(this);
}

void ElementDocument::Close() {
    if (context_)
        context_->UnloadDocument(this);
}

void ElementDocument::SetStyleSheetContainer(std::shared_ptr<const StyleSheetContainer> style_sheet) {
    style_sheet_ = std::move(style_sheet);
    DirtyStyle();
}

ElementPtr ElementDocument::CreateElement(const String& tag) {
    return Factory::InstanceElement(nullptr, tag, {});
}

ElementPtr ElementDocument::CreateTextNode(const String& text) {
    auto node = std::make_unique<ElementText>();
    node->SetText(text);
    return node;
}

void ElementText::SetText(const String& text) {
    // Setting the same text again costs no layout.
    if (text_ == text)
        return;
    text_ = text;
    Detail::MarkLayoutDirty(*this, true);
}

} // namespace Rml
