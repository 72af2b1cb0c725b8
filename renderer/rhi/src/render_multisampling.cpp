#include "vaelo/render_types.h"

#include <algorithm>
#include <iterator>

namespace Vaelo {

namespace {

// Fixed sample positions, in sixteenths of a pixel from the pixel centre, so that every device
// samples a triangle's edges alike.
constexpr RenderMultisamplingLocation twoSampleLocations[] = {{2, 2}, {6, 6}};
constexpr RenderMultisamplingLocation fourSampleLocations[] = {{3, 1}, {7, 3}, {1, 5}, {5, 7}};
constexpr RenderMultisamplingLocation eightSampleLocations[] = {{4, 2}, {3, 5}, {6, 4}, {2, 1},
                                                                {1, 6}, {0, 3}, {5, 7}, {7, 0}};

} // namespace

RenderMultisampling makeRenderMultisampling(std::uint32_t sampleCount, bool sampleLocationsSupported) {
    RenderMultisampling multisampling;
    if (!sampleLocationsSupported) {
        // The fixed positions cannot be placed: one sample, whatever was asked.
        return multisampling;
    }
    multisampling.sampleCount = sampleCount;
    if (sampleCount < 2) {
        return multisampling;
    }
    multisampling.sampleLocationsEnabled = true;
    auto place = [&](const auto& locations) {
        std::copy(std::begin(locations), std::end(locations), multisampling.sampleLocations);
    };
    switch (sampleCount) {
    case 2:
        place(twoSampleLocations);
        break;
    case 4:
        place(fourSampleLocations);
        break;
    case 8:
        place(eightSampleLocations);
        break;
    default:
        break;
    }
    return multisampling;
}

} // namespace Vaelo
