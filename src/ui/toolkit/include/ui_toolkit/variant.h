#pragma once

// A tagged value: attributes, property values, event parameters and data-model values.

#include "ui_toolkit/types.h"

#include <cstdint>
#include <optional>
#include <variant>

namespace Rml {

class Variant {
public:
    enum Type : std::uint8_t { NONE, BOOL, INT, INT64, FLOAT, DOUBLE, STRING, COLOURB };

    Variant() = default;
    Variant(bool v) : value_(v) {}
    Variant(int v) : value_(v) {}
    Variant(std::int64_t v) : value_(v) {}
    Variant(float v) : value_(v) {}
    Variant(double v) : value_(v) {}
    Variant(String v) : value_(std::move(v)) {}
    Variant(const char* v) : value_(String(v)) {}
    Variant(Colourb v) : value_(v) {}

    Type GetType() const { return static_cast<Type>(value_.index()); }
    bool IsEmpty() const { return GetType() == NONE; }
    void Clear() { value_ = std::monostate{}; }

    // The value as T, converting between numbers, booleans and texts; `default_value` when the
    // value is absent or does not convert (a text that is not a whole number, a number out of
    // T's range, a colour asked for as anything but a colour).
    template <typename T> T Get(T default_value = T()) const {
        std::optional<T> converted = Convert<T>();
        return converted ? *std::move(converted) : default_value;
    }

    // Texts, numbers and colours compare by type and value; a float never equals an int.
    friend bool operator==(const Variant& a, const Variant& b) = default;

private:
    template <typename T> std::optional<T> Convert() const;

    std::variant<std::monostate, bool, int, std::int64_t, float, double, String, Colourb> value_;
};

template <> std::optional<bool> Variant::Convert<bool>() const;
template <> std::optional<int> Variant::Convert<int>() const;
template <> std::optional<std::int64_t> Variant::Convert<std::int64_t>() const;
template <> std::optional<float> Variant::Convert<float>() const;
template <> std::optional<double> Variant::Convert<double>() const;
template <> std::optional<String> Variant::Convert<String>() const;
template <> std::optional<Colourb> Variant::Convert<Colourb>() const;

using VariantList = std::vector<Variant>;
using Dictionary = std::map<String, Variant, std::less<>>;

} // namespace Rml
