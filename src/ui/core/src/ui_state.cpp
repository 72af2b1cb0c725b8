#include "plixoui/ui_state.h"

#include "ui_toolkit/element_document.h"

namespace plixoui {

std::unique_ptr<UiState> ui_state;
std::recursive_mutex ui_mutex;

Rml::ElementDocument* load_document(const std::filesystem::path& path) {
    std::lock_guard lock(ui_mutex);
    if (!ui_state || !ui_state->toolkit_context) {
        return nullptr;
    }
    return ui_state->toolkit_context->LoadDocument(path.string());
}

Rml::ElementDocument* create_empty_document() {
    std::lock_guard lock(ui_mutex);
    if (!ui_state || !ui_state->toolkit_context) {
        return nullptr;
    }
    return ui_state->toolkit_context->CreateDocument("body");
}

void hide_all_contexts() {
    std::lock_guard lock(ui_mutex);
    if (!ui_state) {
        return;
    }
    for (const ShownContext& shown : ui_state->shown_contexts) {
        shown.document->Hide();
    }
    ui_state->shown_contexts.clear();
}

} // namespace plixoui
