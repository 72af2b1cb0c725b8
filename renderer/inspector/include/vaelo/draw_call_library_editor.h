#pragma once

// The draw-call instance of the preset library editor: besides the common list and toolbar it
// takes requests to make a preset from a draw call the debugger picked, shows the selected
// preset's key and mask, and clears the match cache whenever the presets change, so the next
// full sync matches against what the editor shows.

#include "vaelo/preset_draw_call.h"
#include "vaelo/preset_library_editor.h"
#include "vaelo/preset_material.h"

namespace Vaelo {

class DrawCallLibraryEditor : public PresetLibraryEditor<PresetDrawCall> {
public:
    DrawCallLibraryEditor() : PresetLibraryEditor("##drawCallPresets") {}

    // One frame of the list and toolbar over the library's presets. A changed library clears
    // the match cache; a change the toolbar made also resets the template's key, so a later
    // "New preset" starts from an all-zero key with the last requested mask.
    PresetLibraryChanges draw(DrawCallPresetLibrary& library);

    // Prepares a preset for the draw call of `key`, every part of the key compared bit for bit:
    // the next frame opens the name dialog, whose "OK" stores it. Expands and focuses the window
    // named `windowName` when one exists.
    void requestNewPreset(const DrawCallKey& key);

    // The selected preset's mask rows with their key fields, its material and the other presets
    // of the same key. Changes clear the match cache.
    void drawSelectedPreset(DrawCallPresetLibrary& library, const PresetLibrary<PresetMaterial>& materialLibrary);

    char windowName[32] = "Draw call library";
    // What the name dialog stores when it creates a preset.
    PresetDrawCall newPresetTemplate;
    bool openNewPresetRequested = false;
    bool scrollToSelected = false;

protected:
    const PresetDrawCall& presetTemplate() const override { return newPresetTemplate; }
    bool takeScrollRequest() override;
    void afterList(PresetLibrary<PresetDrawCall>& library) override;

private:
    using PresetLibraryEditor::draw;
};

} // namespace Vaelo
