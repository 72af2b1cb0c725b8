#pragma once

// Mod packages written as folders for the registry's tests, and a recorder of the content
// callbacks a registry runs.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "plixo/mod_context.h"
#include "scratch_folder.h"

namespace plixo_test {

// A "mod.json" for `id` with the fields every manifest needs; `extra` is spliced into the
// object (starting with a comma).
inline std::string mod_json(const std::string& id, const std::string& extra = "", const std::string& game = "pellona") {
    return R"({"game_id": ")" + game + R"(", "id": ")" + id + R"(", "display_name": "Name of )" + id +
           R"(", "version": "1.2.3", "authors": ["Ann"], "minimum_plixo_version": "1.0.0")" + extra + "}";
}

// A "config_schema" to splice into mod_json: an enum "quality" (Low, High; Low), a number "scale"
// (1.5) and a string "title" ("plain").
inline const std::string kSchema = R"(, "config_schema": {"options": [
    {"id": "quality", "name": "Quality", "type": "Enum", "options": ["Low", "High"], "default": "Low"},
    {"id": "scale", "name": "Scale", "type": "Number", "default": 1.5},
    {"id": "title", "name": "Title", "type": "String", "default": "plain"}]})";

// Writes the folder package `mods`/`name` holding `files` (member name to contents).
inline std::filesystem::path write_mod_folder(const std::filesystem::path& mods, const std::string& name,
                                              const std::map<std::string, std::string>& files) {
    const std::filesystem::path folder = mods / name;
    std::filesystem::create_directories(folder);
    for (const auto& [member, text] : files) {
        write_text(folder / member, text);
    }
    return folder;
}

// Content-type callbacks that note what ran: "+id" enabled, "-id" disabled, "order" reordered.
struct CallbackLog {
    static std::vector<std::string>& entries() {
        static std::vector<std::string> log;
        return log;
    }
    static void enabled(plixo::mods::ModContext&, plixo::mods::ModHandle& mod) {
        entries().push_back("+" + mod.manifest.mod_id);
    }
    static void disabled(plixo::mods::ModContext&, plixo::mods::ModHandle& mod) {
        entries().push_back("-" + mod.manifest.mod_id);
    }
    static void reordered(plixo::mods::ModContext&) { entries().push_back("order"); }
    // What ran since the last call.
    static std::vector<std::string> take() {
        std::vector<std::string> taken;
        taken.swap(entries());
        return taken;
    }
};

} // namespace plixo_test
