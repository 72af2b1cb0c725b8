#pragma once

// The configuration values a mod's options hold, and how they are read back from the mod's
// configuration file ("mod_config/<mod id>.json") when the mod is opened.

#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "plixo/mod_manifest.h"

namespace platform {
struct CommitFailure;
}

namespace plixo::mods {

// One option's value. The alternative's index is part of the contract with the exports that
// hand values to mod code: none, the index of an Enum option's choice, a Number option's
// value, a String option's value.
using ConfigValue = std::variant<std::monostate, std::uint32_t, double, std::string>;

// Stored values by option id; an option that was never stored answers its schema default.
using ConfigStorage = std::unordered_map<std::string, ConfigValue>;

// Requests to the registry's configuration save thread. The first two collect until the
// requests stop for a moment; then every requested file is written once.
struct ModConfigQueueSaveMod {
    std::string mod_id; // write this mod's configuration file
};
struct ModConfigQueueSave {}; // write "mods.json"
struct ModConfigQueueEnd {};  // write what is pending, then end the thread
struct ModConfigQueueFlush {  // write what is pending now, without waiting, then set `written`
    std::shared_ptr<std::promise<void>> written;
    bool last = false; // the program ends after it: nothing writes the changes again
};
using ModConfigQueueRequest =
    std::variant<ModConfigQueueSaveMod, ModConfigQueueSave, ModConfigQueueEnd, ModConfigQueueFlush>;

// The name of `mod_id`'s configuration file in the configuration folder: "<mod id>.json".
std::filesystem::path mod_config_file_name(const std::string& mod_id);

// Reads and parses a JSON file (comments are not JSON here); when the file cannot be opened
// or does not parse, its ".bak" copy the safe write keeps is tried the same way. False when
// neither gives a JSON document.
bool read_json_file(const std::filesystem::path& path, nlohmann::json& out);

// Writes `document` with an indent of 4 spaces through the safe write ("<path>.temp", then
// committed over `path`, the previous file kept as ".bak"). True when the new file is in place;
// otherwise `failure`, when given, says which file failed and why.
bool write_json_file(const std::filesystem::path& path, const nlohmann::json& document,
                     platform::CommitFailure* failure = nullptr);

// Fills `storage` from the configuration file of `mod_id` at `path`. The file must name that
// mod under "mod_id" and hold an object under "storage"; otherwise nothing is taken and the
// result is false. Only the schema's options are taken, each when its stored value still fits
// the option: an Enum value must name one of the current choices (a choice the mod dropped
// leaves the option at its default), a Number any JSON number, a String a string.
bool read_mod_config_storage(const std::filesystem::path& path, const std::string& mod_id, ConfigStorage& storage,
                             const ConfigSchema& schema);

// Whether `value` may be stored for `option`: the alternative of its type, and for an Enum a
// choice index below its number of choices.
bool config_value_fits(const ConfigOption& option, const ConfigValue& value);

// Writes a mod's configuration file: {"mod_id", "mod_version", "plixo_version" (the program's),
// "storage"}, where "storage" holds each stored value whose id is an option of `schema` (an
// Enum value as the text of its choice, a Number as a number, a String as a string), or is
// null when there is none. True when the new file was committed; otherwise `failure`, when
// given, says which file failed and why.
bool save_mod_config_storage(const std::filesystem::path& path, const std::string& mod_id, const ModVersion& version,
                             const ConfigStorage& storage, const ConfigSchema& schema,
                             platform::CommitFailure* failure = nullptr);

} // namespace plixo::mods
