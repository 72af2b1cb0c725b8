#pragma once

// The toolkit's small value types: text, colours, vectors and the 4x4 matrix the render
// interface receives.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Rml {

using String = std::string;
using StringList = std::vector<String>;

// An 8-bit colour in the order red, green, blue, alpha.
struct Colourb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 255;

    constexpr Colourb() = default;
    constexpr Colourb(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255)
        : red(r), green(g), blue(b), alpha(a) {}
    friend constexpr bool operator==(const Colourb&, const Colourb&) = default;
};

template <typename T> struct Vector2 {
    T x{};
    T y{};
    constexpr Vector2() = default;
    constexpr Vector2(T x_, T y_) : x(x_), y(y_) {}
    friend constexpr bool operator==(const Vector2&, const Vector2&) = default;
    constexpr Vector2 operator+(const Vector2& o) const { return {x + o.x, y + o.y}; }
    constexpr Vector2 operator-(const Vector2& o) const { return {x - o.x, y - o.y}; }
};
using Vector2i = Vector2<int>;
using Vector2f = Vector2<float>;

// A 4x4 float matrix stored column by column (element (row r, column c) at [c * 4 + r]), used
// with column vectors: the render interface uploads the 16 floats in this order.
class Matrix4f {
public:
    static Matrix4f Identity();
    // Orthographic projection mapping left..right and top..bottom to -1..1, and near..far to -1..1.
    static Matrix4f ProjectOrtho(float left, float right, float bottom, float top, float near_plane, float far_plane);

    float& operator()(int row, int column) { return m_[column * 4 + row]; }
    float operator()(int row, int column) const { return m_[column * 4 + row]; }
    const float* data() const { return m_.data(); }
    Matrix4f operator*(const Matrix4f& other) const;
    friend bool operator==(const Matrix4f&, const Matrix4f&) = default;

private:
    std::array<float, 16> m_{};
};

} // namespace Rml
