#pragma once

// Reading single values out of a settings file. Settings files are outside input: a player
// may edit them by hand, so a value of the wrong kind never stops start-up. It counts as
// absent (the key takes its default) and one "[WARN] " line names the key.
//
// Conversions: an enumeration reads by its table (a word outside it, or any value that is not
// a string, gives the table's first value); a boolean reads only from true or false; an
// integer reads from a JSON integer, from a floating-point number truncated toward zero, or
// from true and false as 1 and 0 — a number outside the integer's 32-bit range is not a
// usable value either.

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

namespace plixo {

using json = nlohmann::json;

// Prints "[WARN] " followed by `message` and a line break on the error stream, as one write.
void settings_warning(std::string_view message);

// The integer a JSON number (or boolean) stands for, when it fits `Int`.
template <std::integral Int> std::optional<Int> json_to_integer(const json& value) {
    using limits = std::numeric_limits<Int>;
    switch (value.type()) {
    case json::value_t::number_integer: {
        const auto v = value.get<std::int64_t>();
        if (std::in_range<Int>(v)) {
            return static_cast<Int>(v);
        }
        return std::nullopt;
    }
    case json::value_t::number_unsigned: {
        const auto v = value.get<std::uint64_t>();
        if (std::in_range<Int>(v)) {
            return static_cast<Int>(v);
        }
        return std::nullopt;
    }
    case json::value_t::number_float: {
        // Compared before the cast: converting a double outside the target range is undefined.
        const double v = std::trunc(value.get<double>());
        if (v >= static_cast<double>(limits::min()) && v <= static_cast<double>(limits::max())) {
            return static_cast<Int>(v);
        }
        return std::nullopt;
    }
    case json::value_t::boolean:
        return static_cast<Int>(value.get<bool>() ? 1 : 0);
    default:
        return std::nullopt;
    }
}

std::optional<bool> bool_setting_from_json(const json& value, std::string_view key);
std::optional<int> int_setting_from_json(const json& value, std::string_view key);

// Converts the member `key` of a settings object to T; nullopt (with a warning) when its
// value cannot stand for a T.
template <typename T> std::optional<T> setting_from_json(const json& value, std::string_view key) {
    if constexpr (std::is_enum_v<T>) {
        return value.get<T>();
    } else if constexpr (std::is_same_v<T, bool>) {
        return bool_setting_from_json(value, key);
    } else {
        static_assert(std::is_same_v<T, int>, "settings hold enumerations, booleans and int");
        return int_setting_from_json(value, key);
    }
}

// The member `key` of `object` converted to T; `fallback` when `object` is not an object,
// has no such member, or the member is not usable as a T.
template <typename T> T json_value_or_default(const json& object, std::string_view key, T fallback) {
    if (!object.is_object()) {
        return fallback;
    }
    const auto it = object.find(key);
    if (it == object.end()) {
        return fallback;
    }
    return setting_from_json<T>(*it, key).value_or(fallback);
}

// Calls `setter` with the member `key` of `object` converted to T, when it is present and
// usable; otherwise does nothing.
template <typename T, typename Setter>
void apply_json_value_if_present(Setter&& setter, const json& object, std::string_view key) {
    if (!object.is_object()) {
        return;
    }
    const auto it = object.find(key);
    if (it == object.end()) {
        return;
    }
    if (auto converted = setting_from_json<T>(*it, key)) {
        setter(*converted);
    }
}

// The range a numeric setting is meaningful in.
struct SettingRange {
    int min;
    int max;
};

// Percentages: volumes, rumble strength, gyro and mouse sensitivity.
inline constexpr SettingRange kPercentRange{0, 100};
// The stick dead zone, a percentage of full deflection; at 100 no deflection would be left
// to rescale, so it stops just short.
inline constexpr SettingRange kDeadzoneRange{0, 99};
// The renderer's downsampling multiplier.
inline constexpr SettingRange kDownsampleRange{1, 32};
// The manual refresh-rate target in Hz.
inline constexpr SettingRange kRefreshRateRange{10, 1000};

// `value` limited to `range`, with a warning naming `key` when it had to be limited.
int clamp_setting(std::string_view key, int value, SettingRange range);

} // namespace plixo
