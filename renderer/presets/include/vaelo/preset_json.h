#pragma once

// The checked readers every preset field goes through. Library files are edited by hand and
// shared between developers, so a value that does not fit its field fails the whole load
// (PresetFormatError, caught by PresetLibrary::load) instead of wrapping, becoming infinite or
// raising an error that nothing handles:
// - a bool field takes a JSON boolean;
// - a number field also takes a boolean, as 0 or 1;
// - an integer field takes an integer's low bits (-1 gives all ones, which older files hold for
//   "every bit"), and truncates a floating-point number toward zero when it lies within ±2^63;
// - an f32 field takes any number that is finite as an f32;
// - a vector is an array of at least as many numbers as it has lanes; further elements are
//   ignored.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace Vaelo {

// A value of a preset file that cannot be read; what() names the member and the reason.
class PresetFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The value itself. `what` names it in the error ("groupBits").
bool readPresetBool(const nlohmann::json& value, const char* what);
float readPresetFloat(const nlohmann::json& value, const char* what);
std::uint64_t readPresetInteger(const nlohmann::json& value, const char* what);
void readPresetFloats(const nlohmann::json& value, std::span<float> lanes, const char* what);
std::string readPresetString(const nlohmann::json& value, const char* what);

// Lanes as a JSON array of floating-point numbers, each f32 widened to its double (0.3f is
// written 0.30000001192092896, 1.0f as 1.0).
nlohmann::json presetFloatsJson(std::span<const float> lanes);

// Calls `visit` for each element of a JSON sequence: an array's elements, an object's member
// values in key order, nothing for null, any other value as the one element.
template <typename Visit> void forEachPresetSequenceElement(const nlohmann::json& sequence, Visit visit) {
    if (sequence.is_null()) {
        return;
    }
    if (sequence.is_array() || sequence.is_object()) {
        for (const nlohmann::json& element : sequence) {
            visit(element);
        }
        return;
    }
    visit(sequence);
}

// The member `key` of `object`, or null when the object has no such member. `object` must be a
// JSON object (else PresetFormatError).
const nlohmann::json* findPresetMember(const nlohmann::json& object, const char* key);

// The member `key`, read as the field's kind, or `fallback` when absent.
bool readPresetMember(const nlohmann::json& object, const char* key, bool fallback);
float readPresetMember(const nlohmann::json& object, const char* key, float fallback);
std::string readPresetMember(const nlohmann::json& object, const char* key, const std::string& fallback);

// An integer field of any width: the low bits of the value.
template <typename Integer>
Integer readPresetIntegerMember(const nlohmann::json& object, const char* key, Integer fallback) {
    const nlohmann::json* member = findPresetMember(object, key);
    return member == nullptr ? fallback : static_cast<Integer>(readPresetInteger(*member, key));
}

// A vector member: every lane from the array, or every lane from `fallback` (of the same size).
void readPresetFloatsMember(const nlohmann::json& object, const char* key, std::span<float> lanes,
                            std::span<const float> fallback);

} // namespace Vaelo
