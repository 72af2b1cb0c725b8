#include "vaelo/viewport_scale.h"

namespace Vaelo {
namespace {

// The smallest visible band the crop accepts; anything thinner is taken for a bad value and
// the whole picture is shown.
constexpr float kMinimumCropBand = 0.05f;

std::atomic<float> cropTop{0.0f};
std::atomic<float> cropBottom{1.0f};

} // namespace

std::atomic<bool> aspectStretch{false};

void setVerticalCrop(float top, float bottom) {
    cropTop.exchange(top);
    cropBottom.exchange(bottom);
}

VerticalCrop getVerticalCrop() {
    return {cropTop.load(), cropBottom.load()};
}

bool applyVerticalCrop(float& viewportTop, float& viewportHeight) {
    if (!aspectStretch.load(std::memory_order_relaxed)) {
        return false;
    }
    const VerticalCrop crop = getVerticalCrop();
    const float band = crop.bottom - crop.top;
    if (!(band > kMinimumCropBand) || !(crop.top > 0.0f || crop.bottom < 1.0f)) {
        return false;
    }
    viewportHeight /= band;
    viewportTop -= crop.top * viewportHeight;
    return true;
}

} // namespace Vaelo
