/*
 * Turns JSON values into preset fields, throwing PresetFormatError for a value that does not fit.
 * The member readers look the key up through findPresetMember, take the fallback only when it is
 * absent, and otherwise hand the value to the reader of its kind. That reader checks type and
 * range before converting, and the key doubles as the name in the error.
 */
#include "vaelo/preset_json.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace Vaelo {
namespace {

// Never returns, which lets the default cases below end without a value.
[[noreturn]] void fail(const char* what, const char* reason) {
    throw PresetFormatError(std::string("\"") + what + "\" " + reason);
}

} // namespace

bool readPresetBool(const nlohmann::json& value, const char* what) {
    if (!value.is_boolean()) {
        fail(what, "is not a boolean");
    }
    return value.get<bool>();
}

float readPresetFloat(const nlohmann::json& value, const char* what) {
    switch (value.type()) {
    case nlohmann::json::value_t::boolean:
        return value.get<bool>() ? 1.0f : 0.0f;
    case nlohmann::json::value_t::number_integer:
        // No range check is needed: 64-bit integers lie far inside the f32 range. Large ones are
        // rounded, so 16777217 reads as 16777216.
        return static_cast<float>(value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
        return static_cast<float>(value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: {
        // Checked before the conversion: a double beyond the f32 range has no f32 value.
        const double number = value.get<double>();
        // Written as a negated "within range" so that NaN, which fails every comparison, is
        // rejected as well as infinity.
        if (!(std::fabs(number) <= static_cast<double>(FLT_MAX))) {
            fail(what, "is out of range for an f32");
        }
        return static_cast<float>(number);
    }
    default:
        fail(what, "is not a number");
    }
}

std::uint64_t readPresetInteger(const nlohmann::json& value, const char* what) {
    switch (value.type()) {
    case nlohmann::json::value_t::boolean:
        return value.get<bool>() ? 1 : 0;
    case nlohmann::json::value_t::number_integer:
        // Two's complement low bits: -1 is every bit set.
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
        return value.get<std::uint64_t>();
    case nlohmann::json::value_t::number_float: {
        const double whole = std::trunc(value.get<double>());
        constexpr double twoTo63 = 9223372036854775808.0;
        // The upper bound is exclusive because the largest signed 64-bit value is one below 2^63;
        // a NaN fails both comparisons.
        if (!(whole >= -twoTo63 && whole < twoTo63)) {
            fail(what, "is out of range for an integer");
        }
        // The signed step is needed because converting a negative double straight to unsigned is
        // undefined: -2.7 truncates to -2 and gives 0xFFFFFFFFFFFFFFFE.
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(whole));
    }
    default:
        fail(what, "is not a number");
    }
}

void readPresetFloats(const nlohmann::json& value, std::span<float> lanes, const char* what) {
    if (!value.is_array() || value.size() < lanes.size()) {
        fail(what, ("is not an array of at least " + std::to_string(lanes.size()) + " numbers").c_str());
    }
    // Lanes are written as they are read, so when a later element throws, the earlier ones have
    // already changed.
    for (std::size_t i = 0; i < lanes.size(); i++) {
        lanes[i] = readPresetFloat(value[i], what);
    }
}

std::string readPresetString(const nlohmann::json& value, const char* what) {
    if (!value.is_string()) {
        fail(what, "is not a string");
    }
    return value.get<std::string>();
}

nlohmann::json presetFloatsJson(std::span<const float> lanes) {
    nlohmann::json array = nlohmann::json::array();
    for (const float lane : lanes) {
        array.push_back(static_cast<double>(lane));
    }
    return array;
}

// The pointer refers into `object` and lasts only as long as that member does. A member holding
// JSON null counts as present, so the typed readers reject it instead of using the fallback.
const nlohmann::json* findPresetMember(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) {
        throw PresetFormatError(std::string("a value holding \"") + key + "\" is not an object");
    }
    const auto member = object.find(key);
    return member == object.end() ? nullptr : &*member;
}

bool readPresetMember(const nlohmann::json& object, const char* key, bool fallback) {
    const nlohmann::json* member = findPresetMember(object, key);
    return member == nullptr ? fallback : readPresetBool(*member, key);
}

float readPresetMember(const nlohmann::json& object, const char* key, float fallback) {
    const nlohmann::json* member = findPresetMember(object, key);
    return member == nullptr ? fallback : readPresetFloat(*member, key);
}

std::string readPresetMember(const nlohmann::json& object, const char* key, const std::string& fallback) {
    const nlohmann::json* member = findPresetMember(object, key);
    return member == nullptr ? fallback : readPresetString(*member, key);
}

void readPresetFloatsMember(const nlohmann::json& object, const char* key, std::span<float> lanes,
                            std::span<const float> fallback) {
    const nlohmann::json* member = findPresetMember(object, key);
    if (member == nullptr) {
        // Copies no more than the shorter of the two spans; lanes beyond the fallback's size would
        // keep their values.
        std::copy_n(fallback.begin(), std::min(lanes.size(), fallback.size()), lanes.begin());
        return;
    }
    readPresetFloats(*member, lanes, key);
}

} // namespace Vaelo
