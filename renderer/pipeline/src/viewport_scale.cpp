/*
 * Fits the VI picture into the output. A 640 by 480 picture is scaled either by one factor that
 * keeps its shape or by two that fill the output, and the VI's view and crop rectangles pass
 * through the same mapping to become viewport and scissor. The stretch flag and the crop edges are
 * shared atomics, read anew on each call. The vertical crop comes last and changes the viewport
 * but not the scissor.
 */
#include "vaelo/viewport_scale.h"

#include <cmath>

#include "vaelo/render_device.h"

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

// Works only while stretching is on; false means both arguments are untouched.
bool applyVerticalCrop(float& viewportTop, float& viewportHeight) {
    if (!aspectStretch.load(std::memory_order_relaxed)) {
        return false;
    }
    const VerticalCrop crop = getVerticalCrop();
    const float band = crop.bottom - crop.top;
    // The negated comparison also turns down a NaN band, and a crop that removes nothing ends
    // here.
    if (!(band > kMinimumCropBand) || !(crop.top > 0.0f || crop.bottom < 1.0f)) {
        return false;
    }
    // The shift is measured in the enlarged height, so the division comes first. With edges 0.1
    // and 0.9, 720 lines become 900 and move up by 90, which lays the band exactly over the old
    // 720.
    viewportHeight /= band;
    viewportTop -= crop.top * viewportHeight;
    return true;
}

void computeViewportScale(const RenderSwapChain* swapChain, const VI& vi, float2 scale, std::uint32_t divisor,
                          RenderViewport& viewport, RenderRect& scissor, float2& scaledSize, std::uint32_t width,
                          std::uint32_t height) {
    const float divide = static_cast<float>(divisor == 0 ? 1 : divisor);
    // The picture's size in output pixels at this scale.
    const float2 picture{scale.x * 640.0f / divide, scale.y * 480.0f / divide};
    float outputWidth = static_cast<float>(width);
    float outputHeight = static_cast<float>(height);
    if (width == 0 && swapChain != nullptr) {
        outputWidth = static_cast<float>(swapChain->getWidth());
        outputHeight = static_cast<float>(swapChain->getHeight());
    }
    const VI::Size size = vi.framebufferSize();
    scaledSize = {static_cast<float>(size.width) * scale.x / divide,
                  static_cast<float>(size.height) * scale.y / divide};

    float2 fit{outputWidth / picture.x, outputHeight / picture.y};
    if (!aspectStretch.load(std::memory_order_relaxed)) {
        // The tighter direction decides: 640 by 480 on 1920 by 1080 is narrower than the output,
        // so the factor is 1080 / 480 = 2.25, leaving 240 pixels free on either side.
        const float uniform =
            picture.x / picture.y < outputWidth / outputHeight ? outputHeight / picture.y : outputWidth / picture.x;
        fit = {uniform, uniform};
    }
    const float2 unit{picture.x / 640.0f, picture.y / 480.0f};
    auto mapX = [&](float x) { return (x * unit.x - picture.x / 2.0f) * fit.x + outputWidth / 2.0f; };
    auto mapY = [&](float y) { return (y * unit.y - picture.y / 2.0f) * fit.y + outputHeight / 2.0f; };

    const VI::Rectangle view = vi.viewRectangle();
    const float left = mapX(static_cast<float>(view.x));
    const float top = mapY(static_cast<float>(view.y));
    viewport = {left,
                top,
                mapX(static_cast<float>(view.x + view.width)) - left,
                mapY(static_cast<float>(view.y + view.height)) - top,
                0.0f,
                1.0f};
    const VI::Rectangle crop = vi.cropRectangle();
    // These are four edges, whereas the viewport holds an origin and a size.
    scissor = {static_cast<std::int32_t>(std::lround(mapX(static_cast<float>(crop.x)))),
               static_cast<std::int32_t>(std::lround(mapY(static_cast<float>(crop.y)))),
               static_cast<std::int32_t>(std::lround(mapX(static_cast<float>(crop.x + crop.width)))),
               static_cast<std::int32_t>(std::lround(mapY(static_cast<float>(crop.y + crop.height))))};
    applyVerticalCrop(viewport.y, viewport.height);
}

} // namespace Vaelo
