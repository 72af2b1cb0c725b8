/*
 * Converts the value held in a Variant to a requested type, or gives an empty optional when the
 * stored type or text does not allow it. Each Convert visits the stored alternative; the integer
 * targets share IntegerFromVariant and the real ones RealFromVariant, which pick a branch by
 * stored type at compile time and read text through ParseWhole. The stored value is never changed.
 */
#include "ui_toolkit/variant.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace Rml {
namespace {

// Whole-text number reads: "12" and "-3.5" convert, "12px" and "" do not.
template <typename T> std::optional<T> ParseWhole(const String& text) {
    T value{};
    // from_chars skips no leading spaces and takes no plus sign, so " 12" and "+12" fail as well.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

template <typename Int> std::optional<Int> IntegerFrom(double value) {
    // Truncation toward zero, refused when the result would not fit (or is not a number).
    if (!std::isfinite(value))
        return std::nullopt;
    double truncated = std::trunc(value);
    // The upper bound is written as -min because that is a power of two and exact as a double,
    // while the largest int64 would round up to 2^63 and let that value through. For int,
    // 2147483647.9 truncates to 2147483647 and passes, and 2147483648 is refused.
    if (truncated < static_cast<double>(std::numeric_limits<Int>::min()) ||
        truncated >= -static_cast<double>(std::numeric_limits<Int>::min()))
        return std::nullopt;
    return static_cast<Int>(truncated);
}

template <typename Int> std::optional<Int> IntegerFromVariant(const auto& value) {
    using V = std::decay_t<decltype(value)>;
    if constexpr (std::is_same_v<V, bool>) {
        return static_cast<Int>(value ? 1 : 0);
    } else if constexpr (std::is_same_v<V, int> || std::is_same_v<V, std::int64_t>) {
        if (value < std::numeric_limits<Int>::min() || value > std::numeric_limits<Int>::max())
            return std::nullopt;
        return static_cast<Int>(value);
    } else if constexpr (std::is_same_v<V, float> || std::is_same_v<V, double>) {
        return IntegerFrom<Int>(static_cast<double>(value));
    } else if constexpr (std::is_same_v<V, String>) {
        // Read as an integer first, since large 64-bit values would lose digits in a double. "3.7"
        // fails that read and gives 3 through the second; "3000000000" fails both for int.
        if (auto whole = ParseWhole<Int>(value))
            return whole;
        if (auto real = ParseWhole<double>(value))
            return IntegerFrom<Int>(*real);
        return std::nullopt;
    } else {
        return std::nullopt;
    }
}

template <typename Real> std::optional<Real> RealFromVariant(const auto& value) {
    using V = std::decay_t<decltype(value)>;
    if constexpr (std::is_same_v<V, bool>) {
        return static_cast<Real>(value ? 1 : 0);
    } else if constexpr (std::is_arithmetic_v<V>) {
        return static_cast<Real>(value);
    } else if constexpr (std::is_same_v<V, String>) {
        // from_chars also reads "inf" and "nan", so the result can be non-finite, which the
        // integer path refuses.
        auto real = ParseWhole<double>(value);
        if (!real)
            return std::nullopt;
        return static_cast<Real>(*real);
    } else {
        return std::nullopt;
    }
}

template <typename Number> String NumberText(Number value) {
    char buffer[64];
    // Writes the shortest text that reads back as the same value, in the number's own type: a
    // float 0.1 gives "0.1", where widening it to double first would show extra digits.
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? String(buffer, end) : String();
}

} // namespace

// A number is true unless it is zero, so 2 converts to true, but the text "2" gives no value: only
// the four spellings below count, and case matters.
template <> std::optional<bool> Variant::Convert<bool>() const {
    return std::visit(
        [](const auto& v) -> std::optional<bool> {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, bool>)
                return v;
            else if constexpr (std::is_arithmetic_v<V>)
                return v != 0;
            else if constexpr (std::is_same_v<V, String>) {
                if (v == "true" || v == "1")
                    return true;
                if (v == "false" || v == "0")
                    return false;
                return std::nullopt;
            } else
                return std::nullopt;
        },
        value_);
}

template <> std::optional<int> Variant::Convert<int>() const {
    return std::visit([](const auto& v) { return IntegerFromVariant<int>(v); }, value_);
}

template <> std::optional<std::int64_t> Variant::Convert<std::int64_t>() const {
    return std::visit([](const auto& v) { return IntegerFromVariant<std::int64_t>(v); }, value_);
}

template <> std::optional<float> Variant::Convert<float>() const {
    return std::visit([](const auto& v) { return RealFromVariant<float>(v); }, value_);
}

template <> std::optional<double> Variant::Convert<double>() const {
    return std::visit([](const auto& v) { return RealFromVariant<double>(v); }, value_);
}

// Booleans become the words Convert<bool> reads back. A stored colour has no text form here and
// gives an empty optional.
template <> std::optional<String> Variant::Convert<String>() const {
    return std::visit(
        [](const auto& v) -> std::optional<String> {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, bool>)
                return String(v ? "true" : "false");
            else if constexpr (std::is_arithmetic_v<V>)
                return NumberText(v);
            else if constexpr (std::is_same_v<V, String>)
                return v;
            else
                return std::nullopt;
        },
        value_);
}

// Only a stored colour converts; text that names a colour is not parsed here.
template <> std::optional<Colourb> Variant::Convert<Colourb>() const {
    if (const Colourb* colour = std::get_if<Colourb>(&value_))
        return *colour;
    return std::nullopt;
}

} // namespace Rml
