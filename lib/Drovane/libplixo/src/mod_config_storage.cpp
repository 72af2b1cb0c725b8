#include "plixo/mod_config_storage.h"

#include <algorithm>
#include <fstream>

#include <nlohmann/json.hpp>

#include "plixo/safe_file.h"

namespace plixo::mods {
namespace {

using nlohmann::json;

bool parse_json_stream(std::ifstream& stream, json& out) {
    if (!stream.is_open()) {
        return false;
    }
    json value = json::parse(stream, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/false);
    if (value.is_discarded()) {
        return false;
    }
    out = std::move(value);
    return true;
}

// The stored value of `option` when it still fits the option; none otherwise.
ConfigValue stored_value(const ConfigOption& option, const json& value) {
    switch (option.type) {
    case ConfigOptionType::Enum: {
        if (!value.is_string()) {
            return {};
        }
        const auto& choices = std::get<ConfigOptionEnum>(option.variant).options;
        const auto found = std::find(choices.begin(), choices.end(), value.get_ref<const std::string&>());
        if (found == choices.end()) {
            return {};
        }
        return static_cast<std::uint32_t>(found - choices.begin());
    }
    case ConfigOptionType::Number:
        return value.is_number() ? ConfigValue(value.get<double>()) : ConfigValue();
    case ConfigOptionType::String:
        return value.is_string() ? ConfigValue(value.get<std::string>()) : ConfigValue();
    }
    return {};
}

} // namespace

bool read_json_file(const std::filesystem::path& path, json& out) {
    std::ifstream file(path, std::ios::binary);
    if (parse_json_stream(file, out)) {
        return true;
    }
    std::ifstream fallback = open_fallback_input(path, std::ios::binary);
    return parse_json_stream(fallback, out);
}

bool read_mod_config_storage(const std::filesystem::path& path, const std::string& mod_id, ConfigStorage& storage,
                             const ConfigSchema& schema) {
    json document;
    if (!read_json_file(path, document) || !document.is_object()) {
        return false;
    }
    const auto id = document.find("mod_id");
    if (id == document.end() || !id->is_string() || id->get_ref<const std::string&>() != mod_id) {
        return false;
    }
    const auto stored = document.find("storage");
    if (stored == document.end() || !stored->is_object()) {
        return false;
    }
    for (std::size_t index = 0; index < schema.options.size(); ++index) {
        const ConfigOption& option = schema.options[index];
        // A later option that repeats an id is never the one the id answers for; taking its
        // value would store a value of the wrong kind for the option that is.
        const auto owner = schema.options_by_id.find(option.id);
        if (owner == schema.options_by_id.end() || owner->second != index) {
            continue;
        }
        const auto value = stored->find(option.id);
        if (value == stored->end()) {
            continue;
        }
        ConfigValue taken = stored_value(option, *value);
        if (!std::holds_alternative<std::monostate>(taken)) {
            storage.insert_or_assign(option.id, std::move(taken));
        }
    }
    return true;
}

} // namespace plixo::mods
