#include "glue/file_dialog.h"

#include "platform/file_chooser.h"

namespace glue {

void open_file_dialog(std::function<void(bool chosen, const std::filesystem::path& path)> callback) {
    const platform::FileChooserResult result =
        platform::current_file_chooser().choose({platform::FileChooserMode::OpenFile, {}});
    // A confirmed dialog that handed over no path chose nothing usable.
    if (result.chosen && !result.paths.empty()) {
        callback(true, result.paths.front());
    } else {
        callback(false, std::filesystem::path{});
    }
}

void open_file_dialog_multiple(
    std::function<void(bool chosen, const std::vector<std::filesystem::path>& paths)> callback) {
    const platform::FileChooserResult result =
        platform::current_file_chooser().choose({platform::FileChooserMode::OpenFiles, {}});
    callback(result.chosen, result.paths);
}

} // namespace glue
