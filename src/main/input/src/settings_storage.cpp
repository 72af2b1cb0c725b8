#include "input/settings_storage.h"

#include <istream>
#include <string>
#include <system_error>

#include "input/settings_values.h"
#include "platform/file_sync.h"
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

// Why a regular file at `path` that opens does not hold a JSON value; empty when it holds one, or
// is not a regular file, or cannot be opened at all (it may be fine and only out of reach for the
// moment).
std::string json_damage(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        return {};
    }
    platform::InputFile stream = platform::open_replaced_input(path);
    if (!stream.is_open()) {
        return {};
    }
    json ignored;
    std::string error;
    return parse_json(stream, ignored, error) ? std::string() : error;
}

// Where a damaged file goes: the first free of name.bad, name.bad.2 ... name.bad.9, so that one
// kept earlier is not lost; with all of them taken the last one is replaced.
std::filesystem::path set_aside_path(const std::filesystem::path& path) {
    constexpr int kLastNumber = 9;
    for (int number = 1;; ++number) {
        std::filesystem::path aside = with_suffix(path, ".bad");
        if (number > 1) {
            aside += "." + std::to_string(number);
        }
        std::error_code ec;
        const auto status = std::filesystem::symlink_status(aside, ec);
        if (number == kLastNumber || status.type() == std::filesystem::file_type::not_found) {
            return aside;
        }
    }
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
    // Why the file itself was not used; empty when there is no file.
    std::string problem;
    {
        platform::InputFile stream = platform::open_replaced_input(path);
        std::string error;
        if (stream.is_open()) {
            if (parse_json(stream, out, error)) {
                return true;
            }
            problem = "it is not valid JSON (" + error + ")";
        } else if (std::error_code ec; std::filesystem::exists(path, ec) || ec) {
            problem = "it cannot be opened";
        }
    }
    const std::string name = platform::path_to_utf8(path);
    const std::string backup_name = platform::path_to_utf8(with_suffix(path, ".bak"));
    platform::InputFile backup = platform::open_fallback_input(path);
    if (!backup.is_open()) {
        if (!problem.empty()) {
            settings_warning(name + " is not used: " + problem + "; there is no backup to read");
        }
        return false;
    }
    std::string error;
    if (!parse_json(backup, out, error)) {
        settings_warning(backup_name + " is not valid JSON either (" + error + ")");
        return false;
    }
    settings_warning("Reading " + backup_name + " in place of " + name +
                     (problem.empty() ? std::string(", which is missing") : ": " + problem));
    return true;
}

std::optional<std::filesystem::path> set_aside_damaged_json(const std::filesystem::path& path) {
    const std::string damage = json_damage(path);
    if (damage.empty()) {
        return std::nullopt;
    }
    const std::filesystem::path aside = set_aside_path(path);
    // Replaces the last name's file when every name is taken.
    const std::error_code ec = platform::replace_file(path, aside);
    if (ec) {
        settings_warning(platform::path_to_utf8(path) + " is not valid JSON (" + damage + ") and cannot be kept as " +
                         platform::path_to_utf8(aside) + " (" + ec.message() + ")");
        return std::nullopt;
    }
    settings_warning(platform::path_to_utf8(path) + " is not valid JSON (" + damage + "); kept as " +
                     platform::path_to_utf8(aside));
    return aside;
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
    // damaged outside our control: copying it would replace the last good contents, and
    // writing over it would lose what the player may still want from it, so it is set aside.
    if (!json_damage(path).empty() && !set_aside_damaged_json(path)) {
        settings_warning("Not saving over the damaged " + platform::path_to_utf8(path));
        std::filesystem::remove(temp, ec);
        return false;
    }
    if (!platform::commit_staged_output(path)) {
        settings_warning("Cannot replace " + path.string() + " with " + temp.string() + "; it keeps its contents");
        return false;
    }
    return true;
}

} // namespace plixo
