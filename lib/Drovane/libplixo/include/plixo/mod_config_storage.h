#pragma once

// The configuration values a mod's options hold, and how they are read back from the mod's
// configuration file ("mod_config/<mod id>.json") when the mod is opened.

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "plixo/mod_manifest.h"

namespace plixo::mods {

// One option's value. The alternative's index is part of the contract with the exports that
// hand values to mod code: none, the index of an Enum option's choice, a Number option's
// value, a String option's value.
using ConfigValue = std::variant<std::monostate, std::uint32_t, double, std::string>;

// Stored values by option id; an option that was never stored answers its schema default.
using ConfigStorage = std::unordered_map<std::string, ConfigValue>;

// Reads and parses a JSON file (comments are not JSON here); when the file cannot be opened
// or does not parse, its ".bak" copy the safe write keeps is tried the same way. False when
// neither gives a JSON document.
bool read_json_file(const std::filesystem::path& path, nlohmann::json& out);

// Fills `storage` from the configuration file of `mod_id` at `path`. The file must name that
// mod under "mod_id" and hold an object under "storage"; otherwise nothing is taken and the
// result is false. Only the schema's options are taken, each when its stored value still fits
// the option: an Enum value must name one of the current choices (a choice the mod dropped
// leaves the option at its default), a Number any JSON number, a String a string.
bool read_mod_config_storage(const std::filesystem::path& path, const std::string& mod_id, ConfigStorage& storage,
                             const ConfigSchema& schema);

} // namespace plixo::mods
