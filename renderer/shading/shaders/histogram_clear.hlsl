// Clears the 64 luminance bins before a measurement: one group of 8×8 threads, thread (x, y)
// clearing bin y·8 + x.
RWByteAddressBuffer LuminanceHistogram : register(u0);

[numthreads(8, 8, 1)] void CSMain(uint2 thread : SV_GroupThreadID) {
    LuminanceHistogram.Store((thread.y * 8 + thread.x) * 4, 0);
}
