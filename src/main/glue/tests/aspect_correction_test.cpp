/*
 * Checks the aspect scale in two steps: first the pure calculation over a table of options and
 * sizes, then the stored scale as the installed sources change. The sources are shared by the
 * process, so the second test clears them when it ends.
 */
#include "glue/aspect_correction.h"

#include <gtest/gtest.h>

namespace glue {
namespace {

using thalvix::renderer::AspectRatio;

TEST(AspectCorrection, ScaleNarrowsOnlyExpandedWidePictures) {
    struct Case {
        AspectRatio option;
        int width, height;
        float scale;
    };
    // For 1920x1080 the scale is (4/3) / (16/9) = 0.75. Sizes at 4:3 or narrower stay at 1, as do
    // zero and negative ones; the doubly negative case matters because its quotient alone would
    // look like 16:9.
    const Case cases[] = {
        {AspectRatio::Expand, 1920, 1080, 0.75f},  {AspectRatio::Expand, 2560, 1080, 1.3333334f / (2560.0f / 1080.0f)},
        {AspectRatio::Expand, 1024, 768, 1.0f},    {AspectRatio::Expand, 640, 480, 1.0f},
        {AspectRatio::Expand, 768, 1024, 1.0f}, // taller than wide
        {AspectRatio::Expand, 1920, 0, 1.0f},      {AspectRatio::Expand, 0, 1080, 1.0f},
        {AspectRatio::Expand, -1920, -1080, 1.0f}, {AspectRatio::Original, 1920, 1080, 1.0f},
        {AspectRatio::Manual, 1920, 1080, 1.0f},   {AspectRatio::Stretch, 1920, 1080, 1.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(aspect_scale_for(c.option, c.width, c.height), c.scale)
            << static_cast<int>(c.option) << " " << c.width << "x" << c.height;
    }
}

// The sources are plain function pointers, so what they read lives at namespace scope.
int window_queries = 0;
AspectRatio option = AspectRatio::Expand;

TEST(AspectCorrection, UpdateStoresTheScaleOfTheInstalledSources) {
    window_queries = 0;
    option = AspectRatio::Expand;
    // Without sources the update must fall back to 1.
    set_aspect_correction_sources({});
    update_aspect_scale();
    EXPECT_EQ(get_aspect_scale(), 1.0f);

    set_aspect_correction_sources({.aspect_ratio_option = [] { return option; },
                                   .window_size_in_pixels =
                                       [](int* width, int* height) {
                                           window_queries++;
                                           *width = 1920;
                                           *height = 1080;
                                       }});
    update_aspect_scale();
    EXPECT_EQ(get_aspect_scale(), 0.75f);
    EXPECT_EQ(window_queries, 1);

    // Only Expand needs the window's size, so the query count must stay at 1 here.
    option = AspectRatio::Stretch;
    update_aspect_scale();
    EXPECT_EQ(get_aspect_scale(), 1.0f);
    EXPECT_EQ(window_queries, 1);

    set_aspect_correction_sources({});
    update_aspect_scale();
}

} // namespace
} // namespace glue
