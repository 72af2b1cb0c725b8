#pragma once

// The renderer's settings: the user's choices (graphics API, resolution, antialiasing,
// aspect, refresh rate), which persist, and the emulation and enhancement switches, which
// do not.

#include <cstdint>
#include <iosfwd>
#include <mutex>

#include <nlohmann/json_fwd.hpp>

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
    // The bounds of the two aspect targets: 0.1 rounded to single precision, and 100.
    static constexpr double kMinimumAspectTarget = static_cast<double>(0.1f);
    static constexpr double kMaximumAspectTarget = 100.0;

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

    bool operator==(const UserConfiguration&) const = default;

    // Brings every field into its range: enumerations (read as signed numbers) to their
    // tables, displayBuffering to 0 or 1, the multipliers, aspect targets and refresh rate to
    // their bounds; last, an API this platform cannot run becomes Automatic. Bools stay.
    void validate();

    // Every API but Metal.
    static bool isGraphicsAPISupported(GraphicsAPI api);
    // 2, 4 or 8 for the MSAA modes, 1 for anything else.
    static std::uint32_t sampleCountFromAntialiasing(Antialiasing antialiasing);
    std::uint32_t msaaSampleCount() const;

    // The API that Automatic stands for in this process (AutomaticGraphicsAPI, asking the
    // system once); any other value is returned as it is.
    static GraphicsAPI resolveGraphicsAPI(GraphicsAPI api);

    // Reads one JSON document from `stream` (text after it is ignored) and takes the object
    // under "configuration" (defaults when there is none). A document the JSON reader rejects,
    // or a value of the wrong kind, prints "JSON parsing error: <reason>" on the error stream,
    // leaves the defaults and returns false. Also false when the stream went bad.
    bool load(std::istream& stream);
    // Writes {"configuration": ...} with four-space indentation and a final newline. False
    // when the stream went bad.
    bool save(std::ostream& stream) const;
};

// What Automatic stands for: Vulkan where the system prefers it (under Wine, whose Direct3D 12
// is itself a translation to Vulkan, and on systems without Direct3D 12), Direct3D 12 on
// Windows. The system is asked on the first resolution of Automatic and never again, so the
// answer holds for the object's whole life, whichever thread asks.
class AutomaticGraphicsAPI {
public:
    explicit AutomaticGraphicsAPI(bool (*systemPrefersVulkan)()) : systemPrefersVulkan_(systemPrefersVulkan) {}

    UserConfiguration::GraphicsAPI resolve(UserConfiguration::GraphicsAPI api);

private:
    bool (*systemPrefersVulkan_)();
    std::once_flag asked_;
    bool vulkan_ = false;
};

// Emulation switches; not persistent.
struct EmulatorConfiguration {
    bool ditherPostBlendNoise = true;
    bool ditherPostBlendNoiseNegative = false;
    bool framebufferRenderToRAM = true;
    // QX_NO_GPU_COPY (any value) turns it off; the environment is read by every default
    // construction, so a record made later sees a change.
    bool framebufferCopyWithGPU = !gpuCopyDisabledByEnvironment();

    static bool gpuCopyDisabledByEnvironment();
};

// Enhancements over the console's behaviour; not persistent.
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

// The 19 settings as members of `json`, enumerations by name (a value outside its table
// writes the table's first name).
void userConfigurationToJson(nlohmann::json& json, const UserConfiguration& configuration);

// A default record with every member present in `json` taken over. An enumeration name that
// matches no entry exactly gives the table's first entry; integer members take any number
// (truncated toward zero, and saturated to the member's type); a value of the wrong kind, or
// a `json` that is no object, raises the JSON library's type error.
void userConfigurationFromJson(const nlohmann::json& json, UserConfiguration& configuration);

} // namespace Vaelo
