#pragma once

// Open-file dialogs for the launcher's ROM choice and the mod menu's install button. The
// dialog itself is the desktop's file chooser, run as a helper program (zenity, else kdialog);
// tests put a fake chooser in its place.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace glue {

struct FileDialogResult {
    // The player confirmed a choice (it may still hold no usable path).
    bool chosen = false;
    std::vector<std::filesystem::path> paths;
};

// Shows an open-file dialog and waits until the player closes it.
class FileChooser {
public:
    virtual ~FileChooser() = default;
    virtual FileDialogResult choose(bool multiple) = 0;
};

// The desktop's chooser as a helper program. Each candidate is tried in order until one can
// be started; it is given a fixed argument vector and never runs through a shell. Exit status
// 0 means chosen, and each line of its output is one path (empty lines are skipped). When no
// candidate can be started the dialog reports that no file was chosen.
class HelperProgramFileChooser final : public FileChooser {
public:
    enum class Kind { Zenity, Kdialog };
    struct Candidate {
        Kind kind;
        // The program to start: a name looked up on PATH, or a path.
        std::string program;
    };

    // zenity, then kdialog.
    HelperProgramFileChooser();
    explicit HelperProgramFileChooser(std::vector<Candidate> candidates);

    FileDialogResult choose(bool multiple) override;

    // The argument vector for one candidate, the program first.
    static std::vector<std::string> arguments_for(const Candidate& candidate, bool multiple);

private:
    std::vector<Candidate> candidates_;
};

// Replaces the chooser the dialogs use (nullptr: the helper program chooser again). For tests
// and start-up, before any dialog is open.
void set_file_chooser(FileChooser* chooser);

// Runs the single-file dialog on the calling thread and then calls `callback` once: (true,
// the path) when a file was chosen, else (false, an empty path).
void open_file_dialog(std::function<void(bool chosen, const std::filesystem::path& path)> callback);

// Runs the multi-selection dialog on the calling thread and then calls `callback` once with
// whether the player confirmed and the paths chosen (possibly none).
void open_file_dialog_multiple(
    std::function<void(bool chosen, const std::vector<std::filesystem::path>& paths)> callback);

} // namespace glue
