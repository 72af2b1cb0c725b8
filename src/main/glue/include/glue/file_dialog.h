#pragma once

// Open-file dialogs for the launcher's ROM choice and the mod menu's install button, on the
// desktop's file chooser (platform/file_chooser.h, where tests install a fake one). The dialogs
// carry the program's title and are modal (modal_box.h). When no chooser program is installed
// the player is told so in an error box naming the programs to install, and the callback hears
// that nothing was chosen.

#include <filesystem>
#include <functional>
#include <vector>

#include "vaelo/file_filter.h"

namespace glue {

// Runs the single-file dialog on the calling thread and then calls `callback` once: (true,
// the path) when a file was chosen, else (false, an empty path). `filters` are offered in
// order, the first preselected.
void open_file_dialog(std::function<void(bool chosen, const std::filesystem::path& path)> callback,
                      const std::vector<Vaelo::FileFilter>& filters = {});

// Runs the multi-selection dialog on the calling thread and then calls `callback` once with
// whether the player confirmed and the paths chosen (possibly none).
void open_file_dialog_multiple(
    std::function<void(bool chosen, const std::vector<std::filesystem::path>& paths)> callback);

} // namespace glue
