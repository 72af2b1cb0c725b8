/*
 * Shows a file dialog by running an external program, zenity or kdialog by default, and reading
 * the chosen paths from its standard output. The candidates are tried in order: arguments_for
 * turns the request into the options of that program, and the first run that gives a result
 * decides the answer. Exit status 0 means a choice was made, and split_paths then cuts the output
 * into paths. When no candidate gives a result, the answer lists the programs tried and a warning
 * goes to the error stream.
 */
#include "platform/file_chooser.h"

#include <cstdio>
#include <string_view>
#include <utility>

#include "platform/helper_program.h"
#include "system_file_chooser.h"

namespace platform {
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
        // Empty lines give no path, so an output of just a newline yields an empty list.
        if (!line.empty()) {
            paths.emplace_back(line);
        }
    }
    return paths;
}

// "*.png *.jpg", the glob list both choosers read; "*" for every file.
std::string patterns_of(const FileChooserFilter& filter) {
    std::string patterns;
    for (const std::string& extension : filter.extensions) {
        if (!patterns.empty()) {
            patterns += ' ';
        }
        // "*" stays bare because "*.*" would miss names without a dot; "png" and "*" together give
        // "*.png *".
        patterns += extension == "*" ? "*" : "*." + extension;
    }
    return patterns;
}

void add_zenity_arguments(std::vector<std::string>& arguments, const FileChooserRequest& request) {
    arguments.emplace_back("--file-selection");
    if (!request.title.empty()) {
        arguments.push_back("--title=" + request.title);
    }
    switch (request.mode) {
    case FileChooserMode::OpenFile:
        break;
    case FileChooserMode::OpenFiles:
        arguments.emplace_back("--multiple");
        // Zenity separates paths with "|" unless told otherwise, while split_paths expects one
        // path per line.
        arguments.emplace_back("--separator=\n");
        break;
    case FileChooserMode::SaveFile:
        arguments.emplace_back("--save");
        arguments.emplace_back("--confirm-overwrite");
        break;
    case FileChooserMode::Folder:
        arguments.emplace_back("--directory");
        // Returns rather than breaks, so that a folder dialog gets no file filters.
        return;
    }
    for (const FileChooserFilter& filter : request.filters) {
        arguments.push_back("--file-filter=" + filter.name + " | " + patterns_of(filter));
    }
}

void add_kdialog_arguments(std::vector<std::string>& arguments, const FileChooserRequest& request) {
    if (!request.title.empty()) {
        arguments.emplace_back("--title");
        arguments.push_back(request.title);
    }
    switch (request.mode) {
    case FileChooserMode::OpenFile:
        arguments.emplace_back("--getopenfilename");
        break;
    case FileChooserMode::OpenFiles:
        arguments.emplace_back("--getopenfilename");
        arguments.emplace_back("--multiple");
        // Puts each path on a line of its own, as split_paths needs.
        arguments.emplace_back("--separate-output");
        break;
    case FileChooserMode::SaveFile:
        arguments.emplace_back("--getsavefilename");
        break;
    case FileChooserMode::Folder:
        arguments.emplace_back("--getexistingdirectory");
        return;
    }
    if (request.filters.empty()) {
        return;
    }
    // The filter list is kdialog's second operand, after the folder to start in; its entries
    // read "patterns|name", one per line.
    std::string filters;
    for (const FileChooserFilter& filter : request.filters) {
        if (!filters.empty()) {
            filters += '\n';
        }
        // Patterns come first here and the name second, the reverse of zenity's order:
        // "*.png|Images".
        filters += patterns_of(filter) + "|" + filter.name;
    }
    // The working directory fills the first operand; without it kdialog would take the filter list
    // for the start folder.
    arguments.emplace_back(".");
    arguments.push_back(std::move(filters));
}

} // namespace

FileChooser& system_file_chooser() {
    // Built at the first call and shared by all later ones.
    static HelperProgramFileChooser chooser;
    return chooser;
}

HelperProgramFileChooser::HelperProgramFileChooser()
    : HelperProgramFileChooser({{Kind::Zenity, "zenity"}, {Kind::Kdialog, "kdialog"}}) {}

HelperProgramFileChooser::HelperProgramFileChooser(std::vector<Candidate> candidates)
    : candidates_(std::move(candidates)) {}

std::vector<std::string> HelperProgramFileChooser::arguments_for(const Candidate& candidate,
                                                                 const FileChooserRequest& request) {
    std::vector<std::string> arguments{candidate.program};
    switch (candidate.kind) {
    case Kind::Zenity:
        add_zenity_arguments(arguments, request);
        break;
    case Kind::Kdialog:
        add_kdialog_arguments(arguments, request);
        break;
    }
    return arguments;
}

FileChooserResult HelperProgramFileChooser::choose(const FileChooserRequest& request) {
    for (const Candidate& candidate : candidates_) {
        const auto result = run_helper_program(arguments_for(candidate, request));
        if (!result.has_value()) {
            // Only a missing result moves on to the next program. A cancelled dialog is an answer
            // too, and going on would show the user a second one.
            continue;
        }
        FileChooserResult chosen;
        // Any other status leaves the paths empty, and missing_programs stays empty as well.
        chosen.chosen = result->exit_status == 0;
        if (chosen.chosen) {
            chosen.paths = split_paths(result->standard_output);
        }
        return chosen;
    }
    FileChooserResult none;
    std::string names;
    for (const Candidate& candidate : candidates_) {
        none.missing_programs.push_back(candidate.program);
        // Two candidates read "zenity or kdialog" in the warning.
        names += (names.empty() ? "" : " or ") + candidate.program;
    }
    std::fprintf(stderr, "[WARN] No file chooser could be started (install %s)\n", names.c_str());
    return none;
}

} // namespace platform
