#pragma once

// The console's s15.16 fixed-point matrices as the RSP reads them from RDRAM.
//
// A console matrix is 64 bytes: the integer halves of its 16 elements (element (i, j) at
// halfword 4i + j), then the 16 fractional halves in the same order. Pointers here address
// the block where it lies in RDRAM, so halfwords follow RDRAM's host layout; the block starts
// on a word boundary, as every block the RSP moves by DMA does.

#include <cstdint>

#include "vaelo/vector_math.h"

namespace Vaelo {

// The s15.16 value with these integer and fraction halves.
float fixedToFloat(std::uint16_t integer, std::uint16_t fraction);

float n64MatrixElement(const std::uint16_t* halfwords, int i, int j);
void decodeN64Matrix(const std::uint16_t* halfwords, float4x4& out);

// The RSP's writes of single matrix words (G_MW_MATRIX) replace one half of an element and
// keep the other, as if the float element were still the fixed-point value it came from.
void setMatrixInteger(float4x4& matrix, int i, int j, std::uint16_t integer);
void setMatrixFraction(float4x4& matrix, int i, int j, std::uint16_t fraction);

} // namespace Vaelo
