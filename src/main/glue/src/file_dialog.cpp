#include "glue/file_dialog.h"

#include <atomic>
#include <cstdio>
#include <string_view>
#include <utility>

#include "platform/helper_program.h"

namespace glue {
namespace {

// A choice handed over as one path per line; a line ending "\r\n" loses both characters.
std::vector<std::filesystem::path> split_paths(std::string_view output) {
    std::vector<std::filesystem::path> paths;
    while (!output.empty()) {
        const std::size_t end = output.find('\n');
        std::string_view line = output.substr(0, end);
        output = end == std::string_view::npos ? std::string_view{} : output.substr(end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (!line.empty()) {
            paths.emplace_back(line);
        }
    }
    return paths;
}

HelperProgramFileChooser& default_chooser() {
    static HelperProgramFileChooser chooser;
    return chooser;
}

std::atomic<FileChooser*> installed_chooser{nullptr};

FileChooser& current_chooser() {
    FileChooser* chooser = installed_chooser.load();
    return chooser != nullptr ? *chooser : default_chooser();
}

} // namespace

HelperProgramFileChooser::HelperProgramFileChooser()
    : HelperProgramFileChooser({{Kind::Zenity, "zenity"}, {Kind::Kdialog, "kdialog"}}) {}

HelperProgramFileChooser::HelperProgramFileChooser(std::vector<Candidate> candidates)
    : candidates_(std::move(candidates)) {}

std::vector<std::string> HelperProgramFileChooser::arguments_for(const Candidate& candidate, bool multiple) {
    std::vector<std::string> arguments{candidate.program};
    switch (candidate.kind) {
    case Kind::Zenity:
        arguments.emplace_back("--file-selection");
        if (multiple) {
            arguments.emplace_back("--multiple");
            arguments.emplace_back("--separator=\n");
        }
        break;
    case Kind::Kdialog:
        arguments.emplace_back("--getopenfilename");
        if (multiple) {
            arguments.emplace_back("--multiple");
            arguments.emplace_back("--separate-output");
        }
        break;
    }
    return arguments;
}

FileDialogResult HelperProgramFileChooser::choose(bool multiple) {
    for (const Candidate& candidate : candidates_) {
        const auto result = platform::run_helper_program(arguments_for(candidate, multiple));
        if (!result.has_value()) {
            continue;
        }
        FileDialogResult chosen;
        chosen.chosen = result->exit_status == 0;
        if (chosen.chosen) {
            chosen.paths = split_paths(result->standard_output);
        }
        return chosen;
    }
    std::fprintf(stderr, "[WARN] No file chooser could be started (install zenity or kdialog)\n");
    return {};
}

void set_file_chooser(FileChooser* chooser) {
    installed_chooser.store(chooser);
}

void open_file_dialog(std::function<void(bool chosen, const std::filesystem::path& path)> callback) {
    const FileDialogResult result = current_chooser().choose(false);
    // A confirmed dialog that handed over no path chose nothing usable.
    if (result.chosen && !result.paths.empty()) {
        callback(true, result.paths.front());
    } else {
        callback(false, std::filesystem::path{});
    }
}

void open_file_dialog_multiple(
    std::function<void(bool chosen, const std::vector<std::filesystem::path>& paths)> callback) {
    const FileDialogResult result = current_chooser().choose(true);
    callback(result.chosen, result.paths);
}

} // namespace glue
