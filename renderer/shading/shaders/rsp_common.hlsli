// What the RSP vertex passes share: the stored transform and the two products the console's
// microcode uses with it.
#ifndef VAELO_RSP_COMMON_HLSLI
#define VAELO_RSP_COMMON_HLSLI

// Sixteen floats stored row after row (rows 0 to 2 the linear part, row 3 the translation).
struct RSPMatrix {
    row_major float4x4 m;
};

// p × M: x·row0 + y·row1 + z·row2 + w·row3.
float4 rowProduct(float4 p, float4x4 m) {
    return mul(p, m);
}

// M × p: component j is the dot product of row j with p.
float4 columnProduct(float4x4 m, float4 p) {
    return mul(m, p);
}

// Scales to unit length, leaving a zero vector as it is.
float3 normalizeNonZero(float3 v) {
    const float len = length(v);
    return len > 0.0 ? v / len : v;
}

#endif
