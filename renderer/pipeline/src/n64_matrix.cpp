#include "vaelo/n64_matrix.h"

#include <cmath>
#include <limits>

#include "plixo/rdram.h"

namespace Vaelo {
namespace {

constexpr std::uint32_t kFractionOffset = 32; // bytes from an element's integer half to its fraction

// The halfword at a byte offset into a console block in RDRAM. The block is word aligned, so
// an offset inside it lands where the same offset from a word-aligned guest address does.
std::uint16_t blockHalfword(const std::uint16_t* block, std::uint32_t offset) {
    auto* base = reinterpret_cast<std::uint8_t*>(const_cast<std::uint16_t*>(block));
    return plixo::mem_u16(base, plixo::kKseg0Base + offset);
}

// The s15.16 value a matrix element stands for, truncated toward zero. Elements of products
// can leave the s15.16 range or be NaN; they saturate (NaN reads as 0) rather than make the
// conversion undefined.
std::int32_t elementToFixed(float element) {
    const double fixed = std::trunc(double{element} * 65536.0);
    if (std::isnan(fixed)) {
        return 0;
    }
    constexpr double kMin = std::numeric_limits<std::int32_t>::min();
    constexpr double kMax = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(fixed < kMin ? kMin : fixed > kMax ? kMax : fixed);
}

} // namespace

float fixedToFloat(std::uint16_t integer, std::uint16_t fraction) {
    const auto fixed = static_cast<std::int32_t>((std::uint32_t{integer} << 16) | fraction);
    return static_cast<float>(fixed) * (1.0f / 65536.0f);
}

float n64MatrixElement(const std::uint16_t* halfwords, int i, int j) {
    const auto offset = static_cast<std::uint32_t>(2 * (4 * i + j));
    return fixedToFloat(blockHalfword(halfwords, offset), blockHalfword(halfwords, offset + kFractionOffset));
}

void decodeN64Matrix(const std::uint16_t* halfwords, float4x4& out) {
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            out(i, j) = n64MatrixElement(halfwords, i, j);
        }
    }
}

void setMatrixInteger(float4x4& matrix, int i, int j, std::uint16_t integer) {
    const auto fraction = static_cast<std::uint16_t>(elementToFixed(matrix(i, j)));
    matrix(i, j) = fixedToFloat(integer, fraction);
}

void setMatrixFraction(float4x4& matrix, int i, int j, std::uint16_t fraction) {
    const auto integer = static_cast<std::uint16_t>(elementToFixed(matrix(i, j)) >> 16);
    matrix(i, j) = fixedToFloat(integer, fraction);
}

} // namespace Vaelo
