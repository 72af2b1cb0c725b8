#include "input/settings_storage.h"

#include <istream>
#include <string>
#include <system_error>

#include "input/settings_values.h"
#include "platform/paths.h"
#include "platform/safe_file.h"

namespace plixo {
namespace {

constexpr const char* kDataFolderName = "PellonaPlixoiled";

std::filesystem::path with_suffix(const std::filesystem::path& path, const char* suffix) {
    std::filesystem::path result = path;
    result += suffix;
    return result;
}

// Parses without the library's trailing-text check, so a value followed by anything reads as
// that value. On failure `error` holds the parser's reason.
bool parse_json(std::istream& stream, json& out, std::string& error) {
    if (!stream.good()) {
        error = "cannot be opened";
        return false;
    }
    try {
        json parsed;
        stream >> parsed;
        out = std::move(parsed);
        return true;
    } catch (const json::exception& e) {
        error = e.what();
        return false;
    }
}

// A file that opens but does not hold a JSON value. A file that cannot be opened at all is
// not judged: it may be fine and only out of reach for the moment.
bool holds_damaged_json(const std::filesystem::path& path) {
    std::ifstream stream(path);
    if (!stream.is_open()) {
        return false;
    }
    json ignored;
    std::string error;
    return !parse_json(stream, ignored, error);
}

} // namespace

std::filesystem::path get_app_folder_path() {
    std::error_code ec;
    std::filesystem::path current = std::filesystem::current_path(ec);
    if (ec) {
        settings_warning("Cannot determine the current folder (" + ec.message() +
                         "); looking for portable.txt relative to it");
        current.clear();
    }
    // An entry that cannot be examined counts as absent; say so, since it decides where
    // every file of the program goes.
    const auto marker = std::filesystem::symlink_status(current / "portable.txt", ec);
    if (ec && marker.type() != std::filesystem::file_type::not_found) {
        settings_warning("Cannot check for " + (current / "portable.txt").string() + " (" + ec.message() +
                         "); treating it as absent");
    }
    return platform::choose_data_folder(current, kDataFolderName);
}

bool parse_json_stream(std::ifstream stream, json& out) {
    std::string error;
    return parse_json(stream, out, error);
}

bool read_json_file(const std::filesystem::path& path, json& out) {
    std::string error;
    {
        std::ifstream stream(path);
        if (stream.is_open()) {
            if (parse_json(stream, out, error)) {
                return true;
            }
            settings_warning(path.string() + " is not valid JSON (" + error + "); reading its backup");
        }
    }
    std::ifstream backup = platform::open_fallback_input(path);
    if (!backup.is_open()) {
        return false;
    }
    if (parse_json(backup, out, error)) {
        return true;
    }
    settings_warning(with_suffix(path, ".bak").string() + " is not valid JSON either (" + error + ")");
    return false;
}

bool save_json_file(const std::filesystem::path& path, const json& value) {
    const std::filesystem::path temp = with_suffix(path, ".temp");
    std::error_code ec;
    {
        std::ofstream out = platform::open_staging_output(path);
        if (!out.is_open()) {
            settings_warning("Cannot write " + temp.string() + "; " + path.string() + " keeps its contents");
            return false;
        }
        // Replacing bad UTF-8 rather than throwing: a save must not fail on one odd string.
        out << value.dump(4, ' ', false, json::error_handler_t::replace);
        out.close();
        if (out.fail()) {
            std::filesystem::remove(temp, ec);
            settings_warning("Writing " + temp.string() + " failed; " + path.string() + " keeps its contents");
            return false;
        }
    }
    // The commit copies the current file to ".bak". A current file that does not parse was
    // damaged outside our control (reading already fell back to the backup), and copying it
    // would replace the last good contents, so it is dropped instead.
    if (std::filesystem::is_regular_file(path, ec) && holds_damaged_json(path)) {
        std::filesystem::remove(path, ec);
        if (ec) {
            settings_warning("Cannot remove the damaged " + path.string() + " (" + ec.message() +
                             "); not saving over it");
            return false;
        }
    }
    if (!platform::commit_staged_output(path)) {
        settings_warning("Cannot replace " + path.string() + " with " + temp.string() + "; it keeps its contents");
        return false;
    }
    return true;
}

} // namespace plixo
