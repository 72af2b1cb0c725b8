#pragma once

// Document bindings of data models: views that write model values into elements, controllers
// that write form input back, and event bindings. A document is bound when it joins a context,
// so the models it names must exist by then; elements made later by code are not bound.
//
// What documents write (expressions as data_expression.h reads them):
//   data-model="name"            the element and its subtree bind to that model
//   {{ expression }}             in text: the text shows the values
//   data-if, data-visible        display: none, visibility: hidden while the expression is false
//   data-attr-NAME               the attribute NAME as the expression's text
//   data-class-NAME              the class NAME while the expression is true
//   data-style-PROPERTY          the property parsed from the expression's text (none when empty)
//   data-value="variable"        text, password and range inputs, both ways
//   data-checked="variable"      radios (checked while the variable equals their value text) and
//                                checkboxes (a bool), both ways
//   data-for="item, i : array"   one copy of the element per item (", i" may be left out)
//   data-event-EVENT="..."       statements run on the event; its parameters read as ev.NAME

#include "toolkit_internal.h"
#include "ui_toolkit/data_model.h"
#include "ui_toolkit/element_document.h"

#include <map>
#include <memory>
#include <string_view>

namespace Rml::Detail {

struct MarkupNode;

// data-for loops nested deeper than this are left inert: each level multiplies what one
// document can make.
inline constexpr int kMaxDataForNesting = 8;
// Elements the data-for copies of one model may hold at once: as many as one document may have.
inline constexpr int kMaxDataCopyElements = kMaxMarkupNodes;

// An element whose data attributes or text bind to a model, as the markup reader found it.
struct DataBindingSite {
    Element* element = nullptr;
    // Down when the element is gone: an instancer's element may take apart what was made before it.
    std::shared_ptr<bool> alive;
    int line = 0;
    // A data-for element: the markup of one copy (without data-for). The element itself stays in
    // the tree, empty and not displayed, and marks where the copies go.
    std::shared_ptr<const MarkupNode> repeat;
};
using DataBindingSites = std::vector<DataBindingSite>;
using DataModels = std::map<String, std::unique_ptr<DataModel>, std::less<>>;

// The document reader's side (document_loader.cpp): documents with the sites found in them, and
// one element made from markup before `before` (at the end when null).
std::unique_ptr<ElementDocument> LoadDocumentFile(const String& path, DataBindingSites& sites);
std::unique_ptr<ElementDocument> LoadDocumentText(std::string_view rml, const String& source_url,
                                                  DataBindingSites& sites);
Element* BuildMarkupElement(Element& parent, const MarkupNode& node, Element* before, DataBindingSites& sites);

// Binds the sites of a document that has just joined the context owning `models`; passes the
// document on (null stays null).
ElementDocument* BindDocumentData(const DataModels& models, ElementDocument* document, const DataBindingSites& sites);
// Evaluates the views of what changed, in every model (Context::Update).
void UpdateDataModels(const DataModels& models);

} // namespace Rml::Detail
