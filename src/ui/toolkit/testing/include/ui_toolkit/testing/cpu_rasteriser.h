#pragma once

// A small CPU rasteriser of recorded draws: the reference image of what a render interface on a
// GPU must show. Rules, as a GPU pipeline set up for the toolkit applies them:
//  - a pixel is covered when its centre lies inside the triangle (ties by the top-left rule);
//  - vertex colours (straight alpha) and texture coordinates are interpolated linearly;
//  - textures are sampled bilinearly with the coordinates clamped to the edge; handle 0 (or a
//    handle the record does not know) samples opaque white;
//  - the fragment is texel × vertex colour, blended over the target with
//    colour = src × src.a + dst × (1 − src.a) and alpha = src.a + dst.a × (1 − src.a);
//  - pixels outside an enabled scissor region are left alone.

#include "ui_toolkit/testing/recording_render_interface.h"

namespace ui_toolkit_testing {

class CpuRasteriser {
public:
    CpuRasteriser(int width, int height, Rml::Colourb clear);
    void Draw(const RecordingRenderInterface& recording);
    void Draw(const RecordedDraw& draw, const RecordingRenderInterface& recording);

    int Width() const { return width_; }
    int Height() const { return height_; }
    const std::vector<std::uint8_t>& Pixels() const { return pixels_; } // RGBA8, row by row

private:
    int width_, height_;
    std::vector<std::uint8_t> pixels_;
};

} // namespace ui_toolkit_testing
