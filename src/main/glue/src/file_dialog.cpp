/*
 * Shows the platform's file chooser and hands the outcome to a callback. Both public functions go
 * through choose, which builds the request, waits for the result and tells the player if no
 * chooser program is installed. The callback runs before the open function returns, on the calling
 * thread, and is called once whether or not a file was picked.
 */
#include "glue/file_dialog.h"

#include <string>

#include "glue/modal_box.h"
#include "glue/ui_bridge.h"
#include "glue/window_callbacks.h"
#include "platform/file_chooser.h"

namespace glue {
namespace {

platform::FileChooserResult choose(platform::FileChooserMode mode, const std::vector<Vaelo::FileFilter>& filters) {
    platform::FileChooserRequest request;
    request.mode = mode;
    request.title = kGameWindowTitle;
    for (const Vaelo::FileFilter& filter : filters) {
        request.filters.push_back(filter.chooserFilter());
    }
    platform::FileChooserResult result = [&] {
        // The scope object lives only while the chooser runs, so it is already gone when the error
        // message below is shown.
        const ModalBoxScope open;
        return platform::current_file_chooser().choose(request);
    }();
    if (!result.missing_programs.empty()) {
        // Otherwise the button the player pressed would do nothing at all.
        std::string programs;
        for (const std::string& program : result.missing_programs) {
            // The separator goes before every name but the first: two programs a and b give "a or
            // b".
            programs += (programs.empty() ? "" : " or ") + program;
        }
        const std::string message = "No file can be chosen: this needs a file chooser program, and none is "
                                    "installed. Install " +
                                    programs + " and try again.";
        ui_bridge().show_error_message(message.c_str());
    }
    return result;
}

} // namespace

void open_file_dialog(std::function<void(bool chosen, const std::filesystem::path& path)> callback,
                      const std::vector<Vaelo::FileFilter>& filters) {
    const platform::FileChooserResult result = choose(platform::FileChooserMode::OpenFile, filters);
    // A confirmed dialog that handed over no path chose nothing usable.
    if (result.chosen && !result.paths.empty()) {
        callback(true, result.paths.front());
    } else {
        callback(false, std::filesystem::path{});
    }
}

void open_file_dialog_multiple(
    std::function<void(bool chosen, const std::vector<std::filesystem::path>& paths)> callback) {
    const platform::FileChooserResult result = choose(platform::FileChooserMode::OpenFiles, {});
    // Unlike the single-file dialog, the chosen flag is passed on as it is, so the callback can
    // receive true with an empty list.
    callback(result.chosen, result.paths);
}

} // namespace glue
