/*
 * Reduces the aspect-ratio option and the window's size to one factor of at most 1.
 * update_aspect_scale asks the installed sources, computes the factor and stores it;
 * get_aspect_scale only loads the stored value, which is 1 until the first update.
 */
#include "glue/aspect_correction.h"

#include <algorithm>
#include <atomic>

namespace glue {
namespace {

using thalvix::renderer::AspectRatio;

// The console's picture: 4:3.
constexpr float kConsoleAspect = 1.3333334f;

AspectRatio original_aspect_ratio() {
    return AspectRatio::Original;
}
void no_window(int* width, int* height) {
    *width = 0;
    *height = 0;
}

// Fills null members, so update_aspect_scale can call both without a check.
constexpr AspectCorrectionSources sources_with_defaults(AspectCorrectionSources sources) {
    if (sources.aspect_ratio_option == nullptr)
        sources.aspect_ratio_option = original_aspect_ratio;
    if (sources.window_size_in_pixels == nullptr)
        sources.window_size_in_pixels = no_window;
    return sources;
}

// Written during start-up, before game threads exist; read only by game threads.
constinit AspectCorrectionSources installed_sources = sources_with_defaults({});

std::atomic<float> aspect_scale{1.0f};

} // namespace

float aspect_scale_for(AspectRatio option, int width, int height) {
    // A size of 0 x 0, as no_window gives, must not reach the division.
    if (option != AspectRatio::Expand || width <= 0 || height <= 0) {
        return 1.0f;
    }
    const float window_aspect = static_cast<float>(width) / static_cast<float>(height);
    // A 1600 x 960 window has aspect 1.667 and gives 0.8; a 960 x 960 one would give 1.333 and is
    // capped at 1.
    return std::min(1.0f, kConsoleAspect / window_aspect);
}

void set_aspect_correction_sources(const AspectCorrectionSources& sources) {
    installed_sources = sources_with_defaults(sources);
}

void update_aspect_scale() {
    const AspectRatio option = installed_sources.aspect_ratio_option();
    int width = 0;
    int height = 0;
    // The window is only asked about when its shape matters.
    if (option == AspectRatio::Expand) {
        installed_sources.window_size_in_pixels(&width, &height);
    }
    aspect_scale.store(aspect_scale_for(option, width, height), std::memory_order_relaxed);
}

float get_aspect_scale() {
    return aspect_scale.load(std::memory_order_relaxed);
}

} // namespace glue
