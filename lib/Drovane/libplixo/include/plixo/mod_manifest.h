#pragma once

// A mod's manifest, the "mod.json" at the root of its package: who the mod is, which game and
// program version it needs, what it depends on, the native libraries it exports functions
// from, and the options its configuration offers.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "plixo/mod_file_handle.h"
#include "plixo/mod_status.h"
#include "plixo/version.h"

namespace plixo::mods {

enum class ConfigOptionType : std::int32_t {
    Enum = 1,
    Number = 2,
    String = 3,
};

struct ConfigOptionEnum {
    std::vector<std::string> options; // the choices
    std::uint32_t default_value = 0;  // index into options
};

struct ConfigOptionNumber {
    double min = 0;
    double max = 0;
    double step = 0;
    std::int32_t precision = 0; // digits shown
    bool percent = false;       // shown as a percentage
    double default_value = 0;
};

struct ConfigOptionString {
    std::string default_value;
};

struct ConfigOption {
    std::string id;
    std::string name; // the label shown
    std::string description;
    ConfigOptionType type = ConfigOptionType::Enum;
    std::variant<ConfigOptionEnum, ConfigOptionNumber, ConfigOptionString> variant;
};

struct ConfigSchema {
    std::vector<ConfigOption> options; // in manifest order
    // Option id to its index in options; the first option with an id wins, later ones stay listed.
    std::unordered_map<std::string, std::size_t> options_by_id;
};

// What a schema costs the configuration page that shows it, counted in the toolkit elements the
// page builds: opening a page takes its time and memory element by element (about 12 KB each),
// so a schema is held to what a page can show when its manifest is read. Every option has a row
// (the row, its caption and the caption's text) holding its control; an Enum's control holds
// each choice with its text. The menus' tests count these on a page they build.
inline constexpr std::size_t kConfigPageRowElements = 3;
inline constexpr std::size_t kConfigPageEnumElements = 1;   // the holder of the choices
inline constexpr std::size_t kConfigPageChoiceElements = 2; // a choice and its text
inline constexpr std::size_t kConfigPageNumberElements = 6; // slider, read-out and its text, bar, track, handle
inline constexpr std::size_t kConfigPageStringElements = 4; // text field, the caret and the text on either side
// Text is laid out glyph by glyph, at about 300 bytes of memory per byte of text: every this many
// bytes of an option's texts (name, description, choices, default text) count one element more.
inline constexpr std::size_t kConfigPageTextBytesPerElement = 32;
// The most a schema's page may cost. At it a page opens in about a third of a second and takes
// 40 to 50 MB; the page of a real mod (a few dozen options, enums of up to a few dozen choices)
// costs around a thousand.
inline constexpr std::size_t kMaxConfigPageCost = 4000;

// What `option` adds to its configuration page, in elements as counted above.
std::size_t config_page_cost(const ConfigOption& option);

struct ModDependency {
    std::string mod_id;
    ModVersion version; // the lowest acceptable version; 0.0.0 when the manifest names none
    bool optional = false;
};

struct NativeLibraryManifest {
    std::string name; // the library's file name without its extension
    std::vector<std::string> exports;
};

// Movable, not copyable: it owns the package's file handle. A fresh record has invalid versions
// and enabled_by_default false; parse_mod_manifest fills everything but the first and last member.
struct ModManifest {
    std::filesystem::path mod_root_path; // the package; empty for one opened from memory
    std::vector<std::string> mod_game_ids;
    std::string mod_id;
    std::string display_name;
    std::string description;
    std::string short_description;
    std::vector<std::string> authors;
    std::vector<ModDependency> dependencies; // required ones first, then optional ones
    // Dependency id to its index in dependencies; an id listed twice keeps its first index.
    std::unordered_map<std::string, std::size_t> dependencies_by_id;
    ConfigSchema config_schema;
    ModVersion minimum_plixo_version;
    ModVersion version;
    bool enabled_by_default = false;
    std::vector<NativeLibraryManifest> native_libraries; // by ascending name
    std::unique_ptr<ModFileHandle> file_handle;
};

// Parses the bytes of a "mod.json" into a fresh `manifest`. On failure returns the first problem
// met, reading keys in a fixed order, with `error_param` naming the failing key or the offending
// value; the manifest is then partly filled and is to be dropped. Comments are not JSON here.
// The mod id and native library names become file names, so they must be plain ones. A schema
// whose page would cost more than kMaxConfigPageCost is refused as an invalid schema, the
// parameter naming the option that passes the limit and the page's cost with it.
ModOpenStatus parse_mod_manifest(ModManifest& manifest, const std::vector<char>& bytes, std::string& error_param);

// Parses one element of the schema's "options" and appends it to the manifest's schema.
ModOpenStatus parse_config_schema(const nlohmann::json& element, ModManifest& manifest, std::string& error_param);

// "id" or "id:version": the id "*", "." or letters, digits and underscores not starting with a
// digit; without a version the lowest acceptable one is 0.0.0.
bool parse_dependency(const std::string& text, ModDependency& dependency);

} // namespace plixo::mods
