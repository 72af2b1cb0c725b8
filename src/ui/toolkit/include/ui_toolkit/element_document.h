#pragma once

// The root element of a document: its style sheets, title and place in a context.

#include "ui_toolkit/element.h"

namespace Rml {

class StyleSheetContainer;

enum class ModalFlag { None, Modal, Keep };
enum class FocusFlag { None, Document, Keep, Auto };

// A document belongs to the context that loaded or created it; one made directly (outside any
// context) is never shown and needs nothing of the toolkit when it is destroyed.
class ElementDocument : public Element {
public:
    explicit ElementDocument(const String& tag = "body");
    ~ElementDocument() override;

    Context* GetContext() const { return context_; }
    const String& GetTitle() const { return title_; }
    void SetTitle(const String& title) { title_ = title; }
    const String& GetSourceURL() const { return source_url_; }

    // Shows the document in front of the others. Focus: Auto focuses the first element of the tab
    // order that carries "autofocus", else gives the document back the focus it had when it
    // last lost it (itself when there is none); Document focuses the document unless something
    // in it has focus; Keep and None leave the focus where it is.
    void Show(ModalFlag modal_flag = ModalFlag::None, FocusFlag focus_flag = FocusFlag::Auto);
    void Hide();
    bool IsShown() const { return shown_; }
    bool IsModal() const { return shown_ && modal_; }
    // Moves the document in front of its context's other documents.
    void PullToFront();
    // Closes the document: its context unloads it at the next update.
    void Close();

    // Replaces the document's style sheets (null: none); every element is styled again.
    void SetStyleSheetContainer(std::shared_ptr<const StyleSheetContainer> style_sheet);
    const std::shared_ptr<const StyleSheetContainer>& GetStyleSheetContainer() const { return style_sheet_; }

    // A new element for this document, made by the instancer registered for the tag; the caller
    // owns it until it appends it somewhere.
    ElementPtr CreateElement(const String& tag);
    ElementPtr CreateTextNode(const String& text);

private:
    friend class Context;
    friend class DocumentLoader;

    Context* context_ = nullptr;
    String title_;
    String source_url_;
    std::shared_ptr<const StyleSheetContainer> style_sheet_;
    bool shown_ = false;
    bool modal_ = false;
    // What had focus in this document when the focus left it; observed, not owned.
    Element* remembered_focus_ = nullptr;
    std::shared_ptr<bool> remembered_focus_alive_;
};

} // namespace Rml
