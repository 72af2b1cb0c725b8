/*
 * Converts JSON values into typed settings and reports the ones it cannot use. The two converters
 * print a warning and return an empty optional on a value of the wrong kind, which leaves the
 * fallback to the caller. clamp_setting works on a number already converted and pulls it into its
 * range, so a caller converts first and clamps second.
 */
#include "input/settings_values.h"

#include <cstdio>
#include <string>

namespace plixo {

void settings_warning(std::string_view message) {
    std::string line = "[WARN] ";
    line += message;
    line += '\n';
    std::fputs(line.c_str(), stderr);
}

namespace {

void warn_ignored(std::string_view key, const json& value, std::string_view expected) {
    std::string message = "Ignoring settings key \"";
    message += key;
    message += "\": expected ";
    message += expected;
    message += ", found ";
    // A number is shown by value because its size may be the reason it was refused; other values
    // show their type, so "30" in quotes prints as string.
    message += value.is_number() ? value.dump() : std::string(value.type_name());
    message += "; using the default";
    settings_warning(message);
}

} // namespace

std::optional<bool> bool_setting_from_json(const json& value, std::string_view key) {
    if (value.is_boolean()) {
        return value.get<bool>();
    }
    warn_ignored(key, value, "true or false");
    return std::nullopt;
}

std::optional<int> int_setting_from_json(const json& value, std::string_view key) {
    if (auto converted = json_to_integer<int>(value)) {
        return converted;
    }
    warn_ignored(key, value, "a 32-bit integer");
    return std::nullopt;
}

int clamp_setting(std::string_view key, int value, SettingRange range) {
    // With 0..100, 250 becomes 100 and -5 becomes 0.
    const int clamped = value < range.min ? range.min : value > range.max ? range.max : value;
    if (clamped != value) {
        settings_warning("Settings key \"" + std::string(key) + "\": " + std::to_string(value) + " is outside " +
                         std::to_string(range.min) + ".." + std::to_string(range.max) + "; using " +
                         std::to_string(clamped));
    }
    return clamped;
}

} // namespace plixo
