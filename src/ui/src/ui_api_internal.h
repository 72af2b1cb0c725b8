#pragma once

// What the API module and its texture module share: the export running on this thread (for the
// fatal path), the element check and the creating exports' common steps.

#include "plixo/native_args.h"
#include "plixoui/ui_api.h"
#include "plixoui/ui_context.h"
#include "plixoui/ui_state.h"

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <utility>

namespace plixoui::detail {

inline constexpr const char* kApiSource = "src/ui/ui_api";
inline constexpr const char* kImagesSource = "src/ui/ui_api_images";

// An export's body, with the name it is registered under and its module's source file.
struct ExportRow {
    const char* name;
    plixo_func* body;
    const char* source;
    // The body uses the toolkit (elements, their styles and texts, documents), which the frame
    // lays out and draws on another thread: it runs under ToolkitLock. The context exports take
    // the locks they need themselves, and the texture exports only queue.
    bool uses_toolkit = true;
};

// Names the export running on the calling thread for as long as it runs, so that a failure deep
// in a shared step names the export that failed.
class ExportScope {
public:
    ExportScope(const char* name, const char* source);
    ~ExportScope();
    ExportScope(const ExportScope&) = delete;
    ExportScope& operator=(const ExportScope&) = delete;

private:
    const char* previous_name_;
    const char* previous_source_;
};

// The fatal path, naming the running export (the helper's own name outside any export).
[[noreturn]] void fail_export(const char* message, int line);

// Every registered function: the body of row I of `Rows`, run under its scope.
template <const auto& Rows, std::size_t I> void run_export(std::uint8_t* rdram, plixo_context* ctx) {
    const ExportScope scope(Rows[I].name, Rows[I].source);
    if constexpr (Rows[I].uses_toolkit) {
        const ToolkitLock lock;
        Rows[I].body(rdram, ctx);
    } else {
        Rows[I].body(rdram, ctx);
    }
}

template <const auto& Rows, std::size_t... I>
constexpr std::array<ModUiExport, sizeof...(I)> export_entries(std::index_sequence<I...>) {
    return {{{Rows[I].name, &run_export<Rows, I>}...}};
}

// The registered form of a table of rows.
template <const auto& Rows> constexpr auto export_entries() {
    return export_entries<Rows>(std::make_index_sequence<std::size(Rows)>());
}

// The resource argument in register `index`, which must be an Element; otherwise the export ends
// with `message`.
Element* element_arg(std::uint8_t* rdram, plixo_context* ctx, unsigned index, const char* message, int line);

// The first steps of every creating export: the parent a1 names (with a0 as the ContextId), and
// the check that a0 is the calling thread's open context, to which the new resource is added.
Element* creation_parent(std::uint8_t* rdram, plixo_context* ctx);

// Constructs a T under `parent`, adds it to the open context a0 and returns it (owned by the
// context); the mod may remove it again.
template <typename T, typename... Args> T* add_created(plixo_context* ctx, Element* parent, Args&&... args) {
    T* created = add_resource(plixo::native_arg(ctx, 0), std::make_unique<T>(parent, std::forward<Args>(args)...));
    created->made_by_mod = true;
    return created;
}

// The texture and image-view exports, registered after the other 98.
std::span<const ModUiExport> image_exports();

} // namespace plixoui::detail
