#include "input/settings_storage.h"

#include <string>
#include <system_error>

#include "input/settings_values.h"
#include "platform/paths.h"
#include "platform/safe_file.h"
#include "plixo/json_file.h"

namespace plixo {
namespace {

constexpr const char* kDataFolderName = "PellonaPlixoiled";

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
    return parse_json_stream(std::move(stream), ignored, &error) ? std::string() : error;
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

bool read_json_file(const std::filesystem::path& path, json& out) {
    // Why the file itself was not used; empty when there is no file.
    std::string problem;
    {
        platform::InputFile stream = platform::open_replaced_input(path);
        const bool opened = stream.is_open();
        const bool missing = stream.status() == platform::FileReadStatus::Missing;
        std::string error;
        if (parse_json_stream(std::move(stream), out, &error)) {
            return true;
        }
        if (opened) {
            problem = "it is not valid JSON (" + error + ")";
        } else if (!missing) {
            problem = error;
        }
    }
    const std::string name = platform::path_to_utf8(path);
    const std::string backup_name = platform::path_to_utf8(platform::backup_path(path));
    platform::InputFile backup = platform::open_fallback_input(path);
    if (!backup.is_open()) {
        if (!problem.empty()) {
            settings_warning(name + " is not used: " + problem + "; there is no backup to read");
        }
        return false;
    }
    std::string error;
    if (!parse_json_stream(std::move(backup), out, &error)) {
        settings_warning(backup_name + " is not valid JSON either (" + error + ")");
        return false;
    }
    settings_warning("Reading " + backup_name + " in place of " + name +
                     (problem.empty() ? std::string(", which is missing") : ": " + problem));
    return true;
}

std::optional<std::filesystem::path> set_aside_damaged_json(const std::filesystem::path& path, std::error_code* error) {
    const std::string damage = json_damage(path);
    if (damage.empty()) {
        return std::nullopt;
    }
    std::filesystem::path aside;
    if (const std::error_code ec = platform::set_aside_file(path, aside)) {
        settings_warning(platform::path_to_utf8(path) + " is not valid JSON (" + damage +
                         ") and cannot be kept aside (" + ec.message() + ")");
        if (error != nullptr) {
            *error = ec;
        }
        return std::nullopt;
    }
    settings_warning(platform::path_to_utf8(path) + " is not valid JSON (" + damage + "); kept as " +
                     platform::path_to_utf8(aside));
    return aside;
}

bool save_json_file(const std::filesystem::path& path, const json& value, platform::CommitFailure* failure) {
    platform::CommitFailure why;
    // Replacing bad UTF-8 rather than throwing: a save must not fail on one odd string.
    if (!platform::write_staged_output(path, value.dump(4, ' ', false, json::error_handler_t::replace), &why)) {
        std::error_code ignored;
        std::filesystem::remove(platform::staging_path(path), ignored);
        settings_warning("Cannot write " + platform::path_to_utf8(why.file) + " (" + why.error.message() + "); " +
                         platform::path_to_utf8(path) + " keeps its contents");
        if (failure != nullptr) {
            *failure = why;
        }
        return false;
    }
    // The commit copies the current file to ".bak". A current file that does not parse was
    // damaged outside our control: copying it would replace the last good contents, and
    // writing over it would lose what the player may still want from it, so it is set aside.
    // (A file that parses again by the time it would be set aside is simply replaced.)
    std::error_code kept_aside;
    if (!json_damage(path).empty() && !set_aside_damaged_json(path, &kept_aside) && kept_aside) {
        settings_warning("Not saving over the damaged " + platform::path_to_utf8(path));
        std::error_code ignored;
        std::filesystem::remove(platform::staging_path(path), ignored);
        if (failure != nullptr) {
            *failure = {path, kept_aside};
        }
        return false;
    }
    if (!platform::commit_staged_output(path, &why)) {
        settings_warning("Cannot replace " + platform::path_to_utf8(path) + " (" + platform::commit_failure_text(why) +
                         "); it keeps its contents");
        if (failure != nullptr) {
            *failure = why;
        }
        return false;
    }
    return true;
}

} // namespace plixo
