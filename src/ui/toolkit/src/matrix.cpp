/*
 * Builds and multiplies 4x4 matrices indexed by row, then column; Identity and ProjectOrtho write
 * only some cells and need the others to start at zero.
 */
#include "ui_toolkit/types.h"

namespace Rml {

Matrix4f Matrix4f::Identity() {
    Matrix4f m;
    for (int i = 0; i < 4; ++i)
        m(i, i) = 1.0f;
    return m;
}

// Offsets sit in column 3, for column vectors: left 0 and right 800 give x * 0.0025 - 1, taking 0
// to -1 and 800 to 1. The two bounds of an axis must differ.
Matrix4f Matrix4f::ProjectOrtho(float left, float right, float bottom, float top, float near_plane, float far_plane) {
    Matrix4f m;
    m(0, 0) = 2.0f / (right - left);
    m(1, 1) = 2.0f / (top - bottom);
    m(2, 2) = -2.0f / (far_plane - near_plane);
    m(0, 3) = -(right + left) / (right - left);
    m(1, 3) = -(top + bottom) / (top - bottom);
    m(2, 3) = -(far_plane + near_plane) / (far_plane - near_plane);
    m(3, 3) = 1.0f;
    return m;
}

Matrix4f Matrix4f::operator*(const Matrix4f& other) const {
    Matrix4f result;
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += (*this)(row, k) * other(k, column);
            result(row, column) = sum;
        }
    return result;
}

} // namespace Rml
