#pragma once

// The widescreen correction of two of the game's floating-point values. The game computes a
// horizontal factor for a 4:3 screen; when the player lets the picture expand to a wider
// window, that factor is scaled down so that the game draws for the window's real shape.
// The scale is computed anew for every graphics task and read by the two hook points in
// between, on game threads, so it is a lock-free atomic.

#include <cstdint>

#include "thalvix/graphics_config.h"

namespace glue {

// The scale for an aspect-ratio setting and a window size in pixels: with Expand and a window
// of positive size, min(1, (4/3) / (width / height)) in single precision; 1 otherwise.
float aspect_scale_for(thalvix::renderer::AspectRatio option, int width, int height);

// Where the scale's inputs come from. Start-up installs the graphics configuration's
// `ar_option` and the game window's size in pixels; until then the option reads Original and
// the window 0 x 0, so the scale stays 1.
struct AspectCorrectionSources {
    thalvix::renderer::AspectRatio (*aspect_ratio_option)() = nullptr;
    void (*window_size_in_pixels)(int* width, int* height) = nullptr;
};

// Installs the sources (null members select the defaults). Call during start-up, before any
// game thread runs.
void set_aspect_correction_sources(const AspectCorrectionSources& sources);

// Recomputes the scale from the current sources and stores it.
void update_aspect_scale();
// The stored scale; 1.0 until the first update.
float get_aspect_scale();

} // namespace glue
