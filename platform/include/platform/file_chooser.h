#pragma once

// The desktop's file chooser: open one or several files, save a file or pick a folder. Here
// the chooser is a helper program (zenity, else kdialog); on Windows the system's file dialog
// (which reports nothing chosen when it cannot be shown); tests put a fake one in its place.
// Every dialog of the program goes through the one chooser installed here.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

enum class FileChooserMode {
    OpenFile,
    OpenFiles, // several files at once
    SaveFile,  // a new or existing file name; overwriting asks the player first
    Folder,
};

// One entry of the dialog's file-type list.
struct FileChooserFilter {
    std::string name;                    // shown to the player
    std::vector<std::string> extensions; // without the dot: "png", "json"; "*" takes every file

    // A filter from an extension list written "dds,png" (empty entries are skipped).
    static FileChooserFilter from_spec(std::string name, std::string_view spec);

    bool operator==(const FileChooserFilter&) const = default;
};

struct FileChooserRequest {
    FileChooserMode mode = FileChooserMode::OpenFile;
    // In the order offered; the first is preselected. Folder choices take none.
    std::vector<FileChooserFilter> filters;
    // The dialog's window title; empty leaves the chooser's own.
    std::string title;
};

struct FileChooserResult {
    FileChooserResult(bool chosen = false, std::vector<std::filesystem::path> paths = {},
                      std::vector<std::string> missing_programs = {})
        : chosen(chosen), paths(std::move(paths)), missing_programs(std::move(missing_programs)) {}

    // The player confirmed a choice (it may still hold no usable path).
    bool chosen = false;
    std::vector<std::filesystem::path> paths;
    // When no dialog could be shown at all because no chooser program could be started: the
    // programs that were tried, in order. Empty whenever a dialog was shown.
    std::vector<std::string> missing_programs;
};

// Shows a dialog and waits until the player closes it.
class FileChooser {
public:
    virtual ~FileChooser() = default;
    virtual FileChooserResult choose(const FileChooserRequest& request) = 0;
};

// The desktop's chooser as a helper program. Each candidate is tried in order until one can
// be started; it is given an argument vector and never runs through a shell, so no file name
// or filter text can change what is run. Exit status 0 means chosen, and each line of its
// output is one path (empty lines are skipped). When no candidate can be started the dialog
// reports that nothing was chosen and names the programs it looked for.
#ifndef _WIN32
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

    FileChooserResult choose(const FileChooserRequest& request) override;

    // The argument vector for one candidate, the program first.
    static std::vector<std::string> arguments_for(const Candidate& candidate, const FileChooserRequest& request);

private:
    std::vector<Candidate> candidates_;
};
#endif

// Replaces the chooser every dialog uses (nullptr: the desktop's chooser again). For
// tests and start-up, before any dialog is open.
void set_file_chooser(FileChooser* chooser);

// The chooser dialogs use now.
FileChooser& current_file_chooser();

} // namespace platform
