#pragma once

// The renderer's settings: the user's choices (graphics API, resolution, antialiasing,
// aspect, refresh rate) and the enhancement switches of the emulation.

#include <cstdint>

namespace Vaelo {

struct UserConfiguration {
    enum class GraphicsAPI : std::uint32_t {
        D3D12 = 0,
        Vulkan = 1,
        Metal = 2,
        Automatic = 3,
    };

    enum class Resolution : std::uint32_t {
        Original = 0,
        WindowIntegerScale = 1,
        Manual = 2,
    };

    enum class Antialiasing : std::uint32_t {
        None = 0,
        MSAA2X = 1,
        MSAA4X = 2,
        MSAA8X = 3,
    };

    enum class Filtering : std::uint32_t {
        Nearest = 0,
        Linear = 1,
        AntiAliasedPixelScaling = 2,
    };

    enum class AspectRatio : std::uint32_t {
        Original = 0,
        Expand = 1,
        Manual = 2,
    };

    enum class Upscale2D : std::uint32_t {
        Original = 0,
        ScaledOnly = 1,
        All = 2,
    };

    enum class RefreshRate : std::uint32_t {
        Original = 0,
        Display = 1,
        Manual = 2,
    };

    enum class InternalColorFormat : std::uint32_t {
        Standard = 0,
        High = 1,
        Automatic = 2,
    };

    enum class HardwareResolve : std::uint32_t {
        Disabled = 0,
        Enabled = 1,
        Automatic = 2,
    };

    // 16/9 as the single-precision value it has always been stored as.
    static constexpr double kDefaultAspectTarget = static_cast<double>(16.0f / 9.0f);

    GraphicsAPI graphicsAPI = GraphicsAPI::Automatic;
    Resolution resolution = Resolution::WindowIntegerScale;
    // 1 gives the swap chain a third image.
    std::int32_t displayBuffering = 0;
    Antialiasing antialiasing = Antialiasing::None;
    double resolutionMultiplier = 2.0;
    std::int32_t downsampleMultiplier = 1;
    Filtering filtering = Filtering::AntiAliasedPixelScaling;
    AspectRatio aspectRatio = AspectRatio::Original;
    double aspectTarget = kDefaultAspectTarget;
    AspectRatio extAspectRatio = AspectRatio::Original;
    double extAspectTarget = kDefaultAspectTarget;
    Upscale2D upscale2D = Upscale2D::ScaledOnly;
    bool threePointFiltering = true;
    RefreshRate refreshRate = RefreshRate::Original;
    std::int32_t refreshRateTarget = 60;
    InternalColorFormat internalColorFormat = InternalColorFormat::Automatic;
    HardwareResolve hardwareResolve = HardwareResolve::Automatic;
    bool idleWorkActive = true;
    bool developerMode = false;

    // The API that Automatic stands for on this platform; any other value is returned as it is.
    static GraphicsAPI resolveGraphicsAPI(GraphicsAPI api);
};

struct EnhancementConfiguration {
    enum class PresentationMode : std::uint32_t {
        Console = 0,
        SkipBuffering = 1,
        PresentEarly = 2,
    };

    bool reinterpretationFixULS = true;
    PresentationMode presentationMode = PresentationMode::SkipBuffering;
    bool rectFixLRWithScissor = true;
    bool f3dexForceBranch = false;
    bool s2dexFixBilerpMismatch = true;
    bool s2dexFramebufferFastPath = true;
    bool texturesScaleLOD = false;
};

} // namespace Vaelo
