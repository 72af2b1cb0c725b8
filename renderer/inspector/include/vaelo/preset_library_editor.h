#pragma once

// The ImGui editor of one preset library: a list of the presets (enabled switch, name, Rename
// and Delete buttons with a confirmation dialog), then a toolbar with "New preset", "Load
// library" and "Save library" and the name dialog that creates and renames presets. Each kind
// instantiates it with its list id; a kind that needs more (the draw-call kind's pending
// requests and cache, the light kind's collapsing rows) derives from it and fills the hooks.
// It runs on the thread that builds the inspector's ImGui frames, inside a window the caller
// has begun.

#include <concepts>
#include <filesystem>
#include <string>

#include "vaelo/preset_draw_call.h"
#include "vaelo/preset_library.h"
#include "vaelo/preset_lights.h"
#include "vaelo/preset_material.h"
#include "vaelo/preset_scene.h"

namespace Vaelo {

// What one frame of an editor changed in its library.
struct PresetLibraryChanges {
    // An enabled switch was toggled, or a deletion confirmed, in the list.
    bool list = false;
    // The toolbar applied a deletion, created or renamed a preset, or ran a load or a save.
    bool toolbar = false;

    bool any() const { return list || toolbar; }
};

// The file type the load and save dialogs offer.
inline constexpr const char* presetLibraryFilterName = "JSON";
inline constexpr const char* presetLibraryFilterSpec = "json";

template <typename Preset> class PresetLibraryEditor {
public:
    // `listId`: the id of the list's child region ("##scenePresets").
    explicit PresetLibraryEditor(const char* listId) : listId_(listId) {}
    virtual ~PresetLibraryEditor() = default;
    PresetLibraryEditor(const PresetLibraryEditor&) = delete;
    PresetLibraryEditor& operator=(const PresetLibraryEditor&) = delete;

    // One frame: the list with its row buttons, then the toolbar and the name dialog. Ends
    // with the kind's change action when anything changed.
    PresetLibraryChanges draw(PresetLibrary<Preset>& library);
    // The Rename and Delete buttons of the row `name` and its confirmation dialog, in the row's
    // id scope; true when a deletion was confirmed (applied by the next toolbar pass).
    bool drawPresetButtons(PresetLibrary<Preset>& library, const std::string& name);
    // Applies a pending deletion, draws the toolbar and the name dialog; true when the library
    // changed. "New preset" inserts a copy of `newPresetTemplate`.
    bool drawToolbar(PresetLibrary<Preset>& library, const Preset& newPresetTemplate);

    // The scene kind's rows for the selected preset; edits apply to the library at once.
    void drawSceneInspector(PresetLibrary<PresetScene>& library) requires std::same_as<Preset, PresetScene>;
    // The material kind's rows for the selected preset; true when anything changed. Defined
    // with the material presets' editor.
    bool drawMaterialInspector(PresetLibrary<PresetMaterial>& library,
                               PresetLibrary<PresetLights>& lightLibrary) requires std::same_as<Preset, PresetMaterial>;
    // The light kind's inspector: the selected light's name and values, its gizmo, spot axis,
    // cones and radius spheres in the 3D overlay; nothing when the selection names no existing
    // light. Defined with the light presets' editor.
    void drawLightInspector(PresetLibrary<PresetLights>& library) requires std::same_as<Preset, PresetLights>;

    // Ids of the name dialog and the delete confirmation.
    char newPresetPopupId[32] = "New preset name";
    char deletePresetPopupId[32] = "Delete preset";
    // The selected preset, and the preset a rename starts from; empty: none.
    std::string selectedPresetName;
    // Confirmed for deletion; erased at the start of the next frame's toolbar pass.
    std::string presetToDelete;
    // The name dialog's text, NUL-terminated.
    char nameBuffer[256] = {};
    bool renameRequested = false;
    // The path last chosen in the load or save dialog.
    std::filesystem::path libraryPath;
    // The light kind's selection: a light of the preset `selectedPresetName`; empty: none.
    std::string selectedLightName;
    // The light was picked by its marker in the 3D view: the next light inspector pass leaves
    // out its gizmo once, and clears this.
    bool lightPickedInView = false;

protected:
    // What "New preset" inserts when draw() runs the toolbar: a default preset of the kind.
    virtual const Preset& presetTemplate() const;
    // Asked for the selected row only: true (once) to scroll the list so the row is at its top.
    virtual bool takeScrollRequest() { return false; }
    // The row's label after its enabled switch: a selectable that selects the preset. True
    // when the row is open and drawRowDetails should follow its buttons.
    virtual bool drawRowLabel(const std::string& name, Preset& preset);
    virtual void drawRowDetails(PresetLibrary<Preset>& library, const std::string& name, Preset& preset);
    // Between the end of the list and the toolbar.
    virtual void afterList(PresetLibrary<Preset>& library);
    // The kind's change action, run at the end of a frame that changed the library.
    virtual void onLibraryChanged(PresetLibrary<Preset>& library, const PresetLibraryChanges& changes);

    // Opens the name dialog to create a preset and clears the selection and the name. Call it
    // outside the list's child region (as the toolbar and afterList are), where the dialog lives.
    void openNewPresetDialog();

private:
    // The name dialog; true when it created or renamed a preset.
    bool drawNameDialog(PresetLibrary<Preset>& library, const Preset& newPresetTemplate);

    std::string listId_;
    // Set by a confirmation in the list; the toolbar pass of the same frame leaves the deletion
    // to the next frame's pass.
    bool deletionConfirmedThisFrame_ = false;
};

// The light kind's panel: each preset a collapsing header listing its lights (with their
// clickable markers in the 3D overlay) and the buttons that add, duplicate and delete lights,
// then the toolbar. Defined with the light presets' editor.
template <> PresetLibraryChanges PresetLibraryEditor<PresetLights>::draw(PresetLibrary<PresetLights>& library);

extern template class PresetLibraryEditor<PresetDrawCall>;
extern template class PresetLibraryEditor<PresetMaterial>;
extern template class PresetLibraryEditor<PresetLights>;
extern template class PresetLibraryEditor<PresetScene>;

} // namespace Vaelo
