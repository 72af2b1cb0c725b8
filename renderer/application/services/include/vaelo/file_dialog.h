#pragma once

// The file dialogs of the developer tools: pick a folder, open a file, save a file. Each runs
// on the calling thread and blocks it until the player closes the dialog; the desktop's
// chooser shows it (platform/file_chooser.h).

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

namespace Vaelo {

class FileDialog {
public:
    // One entry of the file-type list of an open or save dialog.
    struct Filter {
        std::string name; // shown to the player
        std::string spec; // comma-separated extensions without dots: "png,jpg"
    };

    // True exactly while one of the dialogs runs. The window's input filters read it from
    // other threads, to stop feeding the inspector while a dialog has the player's attention.
    static std::atomic<bool> isOpen;

    // Prepare the calling thread for the dialogs and release it again, on the same thread:
    // on Windows a single-threaded COM apartment with OLE1 DDE off (a thread already in
    // another kind keeps it, and shutdown then leaves it as it is); nothing elsewhere.
    static void initialize();
    static void shutdown();

    // Each returns the chosen path, or an empty path when the player cancelled or the dialog
    // could not be shown.
    static std::filesystem::path getDirectoryPath();
    static std::filesystem::path getOpenFilename(const std::vector<Filter>& filters);
    static std::filesystem::path getSaveFilename(const std::vector<Filter>& filters);
};

} // namespace Vaelo
