/*
 * Turns a mod's JSON manifest into a ModManifest and refuses it at the first problem.
 * parse_mod_manifest walks the root object key by key and hands nested parts to small readers,
 * which look a key up, check its type, store the value and return a status, with error_param
 * naming the offending key or text. Elements of the configuration schema go through
 * parse_config_schema, and config_page_cost then weighs each new option against the page limit.
 * The manifest is filled as the reading goes on and its lists are appended to, so it should start
 * out fresh and be dropped after a failure.
 */
#include "plixo/mod_manifest.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "plain_file_name.h"

namespace plixo::mods {
namespace {

using nlohmann::json;

// Mod ids and library names become single file names; 255 bytes is the common limit of one.
constexpr std::size_t kMaxFileNameLength = 255;

// The codes a level of the manifest reports for a missing key and a value of the wrong type.
struct KeyCodes {
    ModOpenStatus missing;
    ModOpenStatus wrong_type;
};

constexpr KeyCodes kManifestCodes{ModOpenStatus::MissingManifestField, ModOpenStatus::IncorrectManifestFieldType};
constexpr KeyCodes kOptionCodes{ModOpenStatus::MissingConfigSchemaField, ModOpenStatus::IncorrectConfigSchemaType};

// Matched exactly and with case, so "enum" is not a type.
constexpr std::array<std::pair<std::string_view, ConfigOptionType>, 3> kOptionTypeNames = {{
    {"Enum", ConfigOptionType::Enum},
    {"Number", ConfigOptionType::Number},
    {"String", ConfigOptionType::String},
}};

// Hands the status back so that a caller can record the detail and return in one statement. The
// text is copied, so param may point into a local string.
ModOpenStatus fail(ModOpenStatus status, std::string& error_param, std::string_view param) {
    error_param = param;
    return status;
}

// The value of `key` in `object`, or null when it is absent (or `object` is no object at all).
const json* find_key(const json& object, const char* key) {
    // A schema option written as 5 instead of an object is thus refused for a missing "id".
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(key);
    // Points into the parsed document, so it holds only as long as that does. A key whose value is
    // JSON null is found, and then fails its type check rather than counting as absent.
    return found != object.end() ? &*found : nullptr;
}

// Reads a string key into `out`; an absent optional key leaves `out` as it is.
ModOpenStatus read_manifest_string(const json& object, const char* key, bool required, const KeyCodes& codes,
                                   std::string& out, std::string& error_param) {
    const json* value = find_key(object, key);
    if (value == nullptr) {
        return required ? fail(codes.missing, error_param, key) : ModOpenStatus::Good;
    }
    if (!value->is_string()) {
        return fail(codes.wrong_type, error_param, key);
    }
    out = value->get<std::string>();
    return ModOpenStatus::Good;
}

// Checks every element before adding the first, so out is untouched when the result is false. It
// appends without clearing, and an empty array is accepted.
bool read_string_array(const json& value, std::vector<std::string>& out) {
    if (!value.is_array() ||
        !std::all_of(value.begin(), value.end(), [](const json& element) { return element.is_string(); })) {
        return false;
    }
    for (const json& element : value) {
        out.push_back(element.get<std::string>());
    }
    return true;
}

// A missing or non-string key is reported by its name, but a string that does not parse as a
// version by its own text.
ModOpenStatus read_version(const json& object, const char* key, ModOpenStatus invalid, ModVersion& out,
                           std::string& error_param) {
    std::string text;
    if (const ModOpenStatus status = read_manifest_string(object, key, true, kManifestCodes, text, error_param);
        status != ModOpenStatus::Good) {
        return status;
    }
    return ModVersion::parse(text, out) ? ModOpenStatus::Good : fail(invalid, error_param, text);
}

ModOpenStatus read_dependencies(const json& object, const char* key, bool optional, ModManifest& manifest,
                                std::string& error_param) {
    const json* value = find_key(object, key);
    if (value == nullptr) {
        return ModOpenStatus::Good;
    }
    std::vector<std::string> texts;
    if (!read_string_array(*value, texts)) {
        return fail(ModOpenStatus::IncorrectManifestFieldType, error_param, key);
    }
    for (const std::string& text : texts) {
        ModDependency dependency;
        if (!parse_dependency(text, dependency)) {
            return fail(ModOpenStatus::InvalidDependencyString, error_param, text);
        }
        dependency.optional = optional;
        // The index is the size before the push. emplace keeps an existing entry, so for an id
        // listed twice the map stays at the first while the list holds both: "abc" and "abc:1.2.0"
        // get places 0 and 1, and the map says 0. The id is copied here, before the entry is moved
        // away.
        manifest.dependencies_by_id.emplace(dependency.mod_id, manifest.dependencies.size());
        manifest.dependencies.push_back(std::move(dependency));
    }
    return ModOpenStatus::Good;
}

ModOpenStatus read_native_libraries(const json& object, ModManifest& manifest, std::string& error_param) {
    const json* value = find_key(object, "native_libraries");
    if (value == nullptr) {
        return ModOpenStatus::Good;
    }
    if (!value->is_object()) {
        return fail(ModOpenStatus::IncorrectManifestFieldType, error_param, "native_libraries");
    }
    // Objects keep their keys sorted, so libraries come in ascending order of their names.
    for (const auto& [name, exports] : value->items()) {
        NativeLibraryManifest library{name, {}};
        // A library's key becomes a file name, so it has to pass as a plain one. A bad name and a
        // bad export list both report the whole "native_libraries" key, not the single library.
        if (!is_plain_file_name(name, kMaxFileNameLength) || !read_string_array(exports, library.exports)) {
            return fail(ModOpenStatus::IncorrectManifestFieldType, error_param, "native_libraries");
        }
        manifest.native_libraries.push_back(std::move(library));
    }
    return ModOpenStatus::Good;
}

// The refusal of a schema whose page passes its limit at `option`, the `position`th (from 1).
std::string describe_page_too_large(const ConfigOption& option, std::size_t position, std::size_t cost) {
    std::string kind = "a String";
    if (const auto* choices = std::get_if<ConfigOptionEnum>(&option.variant)) {
        kind = "an Enum of " + std::to_string(choices->options.size()) + " choices";
    } else if (std::holds_alternative<ConfigOptionNumber>(option.variant)) {
        kind = "a Number";
    }
    const std::size_t row_costs[] = {kConfigPageEnumElements, kConfigPageNumberElements, kConfigPageStringElements};
    // The range is worked out from the constants, so the message follows when a row's cost
    // changes.
    const auto [least, most] = std::minmax_element(std::begin(row_costs), std::end(row_costs));
    return "config_schema: option " + std::to_string(position) + " (\"" + option.id + "\", " + kind +
           ") brings the configuration page to " + std::to_string(cost) + " elements, more than the " +
           std::to_string(kMaxConfigPageCost) + " a page can show; each option's row counts " +
           std::to_string(kConfigPageRowElements + *least) + " to " + std::to_string(kConfigPageRowElements + *most) +
           ", each choice " + std::to_string(kConfigPageChoiceElements) + " and every " +
           std::to_string(kConfigPageTextBytesPerElement) + " bytes of text 1";
}

// No schema at all is fine, but one that is present must have an options array, which may be
// empty.
ModOpenStatus read_config_schema(const json& object, ModManifest& manifest, std::string& error_param) {
    const json* schema = find_key(object, "config_schema");
    if (schema == nullptr) {
        return ModOpenStatus::Good;
    }
    if (!schema->is_object()) {
        return fail(ModOpenStatus::IncorrectManifestFieldType, error_param, "config_schema");
    }
    const json* options = find_key(*schema, "options");
    if (options == nullptr) {
        return fail(ModOpenStatus::MissingConfigSchemaField, error_param, "options");
    }
    if (!options->is_array()) {
        return fail(ModOpenStatus::IncorrectManifestFieldType, error_param, "options");
    }
    // The page is counted as the options are read, so that a schema past its limit is refused
    // at the option that passes it.
    std::size_t page_cost = 0;
    for (const json& element : *options) {
        if (const ModOpenStatus status = parse_config_schema(element, manifest, error_param);
            status != ModOpenStatus::Good) {
            return status;
        }
        const std::vector<ConfigOption>& read = manifest.config_schema.options;
        page_cost += config_page_cost(read.back());
        // A page that costs exactly the limit is still accepted.
        if (page_cost > kMaxConfigPageCost) {
            return fail(ModOpenStatus::InvalidManifestSchema, error_param,
                        describe_page_too_large(read.back(), read.size(), page_cost));
        }
    }
    return ModOpenStatus::Good;
}

// A number key of a Number option; absent leaves the default.
ModOpenStatus read_option_number(const json& element, const char* key, double& out, std::string& error_param) {
    const json* value = find_key(element, key);
    if (value == nullptr) {
        return ModOpenStatus::Good;
    }
    if (!value->is_number()) {
        return fail(ModOpenStatus::IncorrectConfigSchemaType, error_param, key);
    }
    out = value->get<double>();
    return ModOpenStatus::Good;
}

ModOpenStatus read_enum_option(const json& element, ConfigOptionEnum& option, std::string& error_param) {
    // The choices have to be read before the default, which is looked up among them; with an empty
    // list of choices every default is refused.
    if (const json* choices = find_key(element, "options");
        choices != nullptr && !read_string_array(*choices, option.options)) {
        return fail(ModOpenStatus::IncorrectConfigSchemaType, error_param, "options");
    }
    std::string default_text;
    const json* default_value = find_key(element, "default");
    if (default_value == nullptr) {
        return ModOpenStatus::Good;
    }
    if (!default_value->is_string()) {
        return fail(ModOpenStatus::IncorrectConfigSchemaType, error_param, "default");
    }
    const auto found = std::find(option.options.begin(), option.options.end(), default_value->get<std::string>());
    if (found == option.options.end()) {
        return fail(ModOpenStatus::InvalidConfigSchemaDefault, error_param, "default");
    }
    // The default is kept as a position: "Mid" in ["Low", "Mid", "High"] gives 1. Of two equal
    // choices the first is taken, and without a "default" key the member's initial value stays.
    option.default_value = static_cast<std::uint32_t>(found - option.options.begin());
    return ModOpenStatus::Good;
}

ModOpenStatus read_number_option(const json& element, ConfigOptionNumber& option, std::string& error_param) {
    for (const auto& [key, target] :
         {std::pair<const char*, double*>{"min", &option.min}, {"max", &option.max}, {"step", &option.step}}) {
        if (const ModOpenStatus status = read_option_number(element, key, *target, error_param);
            status != ModOpenStatus::Good) {
            return status;
        }
    }
    // The parser stores non-negative integers as unsigned 64-bit values and negative ones as
    // signed, so each kind is compared in its own type and a huge positive number cannot turn
    // negative first. 2147483647 passes, while 3000000000, -3000000000 and 2.0 are refused.
    if (const json* precision = find_key(element, "precision"); precision != nullptr) {
        // An integer that fits the 32-bit field; a value written with a fraction is refused.
        const bool fits = precision->is_number_unsigned()
                              ? precision->get<std::uint64_t>() <= std::numeric_limits<std::int32_t>::max()
                              : precision->is_number_integer() &&
                                    precision->get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                                    precision->get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
        if (!fits) {
            return fail(ModOpenStatus::IncorrectConfigSchemaType, error_param, "precision");
        }
        option.precision = static_cast<std::int32_t>(precision->get<std::int64_t>());
    }
    if (const json* percent = find_key(element, "percent"); percent != nullptr) {
        if (!percent->is_boolean()) {
            return fail(ModOpenStatus::IncorrectConfigSchemaType, error_param, "percent");
        }
        option.percent = percent->get<bool>();
    }
    return read_option_number(element, "default", option.default_value, error_param);
}

// Either one of the two special ids or a name shaped like a C identifier: "my_mod2" passes, "2mod"
// and "my-mod" do not.
bool is_dependency_id(std::string_view id) {
    if (id == "*" || id == ".") {
        return true;
    }
    const auto is_start = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    // The emptiness test comes first, as front() and begin() + 1 need at least one character.
    return !id.empty() && is_start(id.front()) &&
           std::all_of(id.begin() + 1, id.end(), [&](char c) { return is_start(c) || (c >= '0' && c <= '9'); });
}

} // namespace

// Keys are read in a fixed order and the first problem ends the parse, so that order decides which
// of several is reported. For text that is not JSON, or whose root is no object, error_param is
// left untouched.
ModOpenStatus parse_mod_manifest(ModManifest& manifest, const std::vector<char>& bytes, std::string& error_param) {
    const json root = json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false,
                                  /*ignore_comments=*/false);
    if (root.is_discarded()) {
        return ModOpenStatus::FailedToParseManifest;
    }
    if (!root.is_object()) {
        return ModOpenStatus::InvalidManifestSchema;
    }

    std::string game_id;
    const std::pair<const char*, std::string*> leading_strings[] = {
        {"game_id", &game_id},
        {"id", &manifest.mod_id},
        {"display_name", &manifest.display_name},
    };
    for (const auto& [key, target] : leading_strings) {
        if (const ModOpenStatus status = read_manifest_string(root, key, true, kManifestCodes, *target, error_param);
            status != ModOpenStatus::Good) {
            return status;
        }
        // Comparing the target picks out the id among the three strings, so it is checked before
        // the next key is read.
        if (target == &manifest.mod_id && !is_plain_file_name(manifest.mod_id, kMaxFileNameLength)) {
            return fail(ModOpenStatus::IncorrectManifestFieldType, error_param, "id");
        }
    }
    manifest.mod_game_ids.push_back(std::move(game_id));
    for (const auto& [key, target] : {std::pair<const char*, std::string*>{"description", &manifest.description},
                                      {"short_description", &manifest.short_description}}) {
        if (const ModOpenStatus status = read_manifest_string(root, key, false, kManifestCodes, *target, error_param);
            status != ModOpenStatus::Good) {
            return status;
        }
    }
    if (const ModOpenStatus status =
            read_version(root, "version", ModOpenStatus::InvalidVersionString, manifest.version, error_param);
        status != ModOpenStatus::Good) {
        return status;
    }
    const json* authors = find_key(root, "authors");
    // Authors must be given, though an empty array will do.
    if (authors == nullptr) {
        return fail(ModOpenStatus::MissingManifestField, error_param, "authors");
    }
    if (!read_string_array(*authors, manifest.authors)) {
        return fail(ModOpenStatus::IncorrectManifestFieldType, error_param, "authors");
    }
    if (const ModOpenStatus status =
            read_version(root, "minimum_plixo_version", ModOpenStatus::InvalidMinimumVersionString,
                         manifest.minimum_plixo_version, error_param);
        status != ModOpenStatus::Good) {
        return status;
    }
    // Set first, so a manifest without the key counts as enabled whatever the struct held before.
    manifest.enabled_by_default = true;
    if (const json* enabled = find_key(root, "enabled_by_default"); enabled != nullptr) {
        if (!enabled->is_boolean()) {
            return fail(ModOpenStatus::IncorrectManifestFieldType, error_param, "enabled_by_default");
        }
        manifest.enabled_by_default = enabled->get<bool>();
    }
    // Required dependencies go first, so an id listed under both keys has its required entry in
    // dependencies_by_id.
    for (const auto& [key, optional] :
         {std::pair<const char*, bool>{"dependencies", false}, {"optional_dependencies", true}}) {
        if (const ModOpenStatus status = read_dependencies(root, key, optional, manifest, error_param);
            status != ModOpenStatus::Good) {
            return status;
        }
    }
    if (const ModOpenStatus status = read_native_libraries(root, manifest, error_param);
        status != ModOpenStatus::Good) {
        return status;
    }
    return read_config_schema(root, manifest, error_param);
}

// Builds the option in a local and appends it only when every key has been read, so a refused
// element leaves the schema as it was. read_config_schema relies on a success adding exactly one
// option, as it takes the last in the list for the one just read.
ModOpenStatus parse_config_schema(const json& element, ModManifest& manifest, std::string& error_param) {
    ConfigOption option;
    for (const auto& [key, required, target] : {std::tuple<const char*, bool, std::string*>{"id", true, &option.id},
                                                {"name", true, &option.name},
                                                {"description", false, &option.description}}) {
        if (const ModOpenStatus status =
                read_manifest_string(element, key, required, kOptionCodes, *target, error_param);
            status != ModOpenStatus::Good) {
            return status;
        }
    }
    std::string type_name;
    if (const ModOpenStatus status = read_manifest_string(element, "type", true, kOptionCodes, type_name, error_param);
        status != ModOpenStatus::Good) {
        return status;
    }
    const auto type = std::find_if(kOptionTypeNames.begin(), kOptionTypeNames.end(),
                                   [&](const auto& entry) { return entry.first == type_name; });
    if (type == kOptionTypeNames.end()) {
        return fail(ModOpenStatus::IncorrectConfigSchemaType, error_param, "type");
    }
    option.type = type->second;

    ModOpenStatus status = ModOpenStatus::Good;
    // emplace selects the variant's alternative and the reader fills it in place. The alternative
    // has to agree with option.type, because config_page_cost and the message for a page that is
    // too large go by the variant alone.
    switch (option.type) {
    case ConfigOptionType::Enum:
        status = read_enum_option(element, option.variant.emplace<ConfigOptionEnum>(), error_param);
        break;
    case ConfigOptionType::Number:
        status = read_number_option(element, option.variant.emplace<ConfigOptionNumber>(), error_param);
        break;
    case ConfigOptionType::String:
        status = read_manifest_string(element, "default", false, kOptionCodes,
                                      option.variant.emplace<ConfigOptionString>().default_value, error_param);
        break;
    }
    if (status != ModOpenStatus::Good) {
        return status;
    }
    ConfigSchema& schema = manifest.config_schema;
    // The id is copied and the position taken before the option is moved into the list. A second
    // option with the same id still enters the list, but the index keeps pointing to the first.
    schema.options_by_id.emplace(option.id, schema.options.size());
    schema.options.push_back(std::move(option));
    return ModOpenStatus::Good;
}

// Adds a fixed part by type, a part for each choice, and one element for each full block of text.
// Sizes are in bytes, not characters, so an accented letter in UTF-8 counts 2 or more.
std::size_t config_page_cost(const ConfigOption& option) {
    std::size_t elements = kConfigPageRowElements;
    std::size_t text_bytes = option.name.size() + option.description.size();
    if (const auto* choices = std::get_if<ConfigOptionEnum>(&option.variant)) {
        elements += kConfigPageEnumElements + kConfigPageChoiceElements * choices->options.size();
        for (const std::string& choice : choices->options) {
            text_bytes += choice.size();
        }
    } else if (std::holds_alternative<ConfigOptionNumber>(option.variant)) {
        elements += kConfigPageNumberElements;
    } else if (const auto* text = std::get_if<ConfigOptionString>(&option.variant)) {
        elements += kConfigPageStringElements;
        text_bytes += text->default_value.size();
    }
    // All text of the option is pooled before the division and the rest is dropped: with blocks of
    // N bytes, three texts of N/2 bytes add 1 element, where dividing each alone would add 0.
    return elements + text_bytes / kConfigPageTextBytesPerElement;
}

// Splits "id" or "id:version" at the first colon, so "abc:1.2.0" gives "abc" and 1.2.0. dependency
// is written only when both parts are good; on false it is as it was.
bool parse_dependency(const std::string& text, ModDependency& dependency) {
    const std::size_t colon = text.find(':');
    // Without a colon, find gives npos and substr takes the whole text.
    const std::string_view id = std::string_view(text).substr(0, colon);
    if (!is_dependency_id(id)) {
        return false;
    }
    // This stays the minimum when the text names no version, so "abc" asks for 0.0.0 or later.
    ModVersion version{0, 0, 0, {}};
    if (colon != std::string::npos && !ModVersion::parse(std::string_view(text).substr(colon + 1), version)) {
        return false;
    }
    dependency.mod_id = id;
    dependency.version = std::move(version);
    return true;
}

} // namespace plixo::mods
