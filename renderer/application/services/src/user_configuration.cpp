/*
 * Turns a UserConfiguration into JSON and back, brings its members into range and picks the
 * graphics API that Automatic stands for. Enumerations travel as names from the tables below, so
 * table order must match the enum values. load checks kinds but not ranges; the limits hold only
 * after validate has run. save writes the object under the "configuration" member, where load
 * looks for it. The system is asked for its API preference at most once, and the answer is kept
 * for the process.
 */
#include "vaelo/user_configuration.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <istream>
#include <limits>
#include <ostream>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "graphics_api_preference.h"

namespace Vaelo {
namespace {

using json = nlohmann::json;

// Pins the size: a member that changes it stops the build here, a reminder that validate and both
// JSON functions may need the same change.
static_assert(sizeof(UserConfiguration) == 96);

// The JSON names of each enumeration, indexed by value.
constexpr std::array<std::string_view, 4> kGraphicsAPINames{"D3D12", "Vulkan", "Metal", "Automatic"};
// Files store these words, so renaming one makes existing files fall back to the table's first
// entry.
constexpr std::array<std::string_view, 3> kResolutionNames{"Original", "WindowIntegerScale", "Manual"};
constexpr std::array<std::string_view, 4> kAntialiasingNames{"None", "MSAA2X", "MSAA4X", "MSAA8X"};
constexpr std::array<std::string_view, 3> kFilteringNames{"Nearest", "Linear", "AntiAliasedPixelScaling"};
constexpr std::array<std::string_view, 3> kAspectRatioNames{"Original", "Expand", "Manual"};
constexpr std::array<std::string_view, 3> kUpscale2DNames{"Original", "ScaledOnly", "All"};
constexpr std::array<std::string_view, 3> kRefreshRateNames{"Original", "Display", "Manual"};
constexpr std::array<std::string_view, 3> kInternalColorFormatNames{"Standard", "High", "Automatic"};
constexpr std::array<std::string_view, 3> kHardwareResolveNames{"Disabled", "Enabled", "Automatic"};

// An index beyond the table writes the first name. A negative enum value becomes a huge size_t and
// goes the same way, so the array is not read out of bounds.
template <class Enum, std::size_t N>
void writeEnum(json& out, const char* key, Enum value, const std::array<std::string_view, N>& names) {
    const auto index = static_cast<std::size_t>(value);
    out[key] = std::string(names[index < N ? index : 0]);
}

// Exact, case-sensitive match in table order; anything else (another word, a number, a bool)
// is the table's first entry.
template <class Enum, std::size_t N>
void readEnum(const json& in, const char* key, Enum& value, const std::array<std::string_view, N>& names) {
    const auto found = in.find(key);
    // A missing key keeps the caller's value, unlike an unknown word, which gives entry 0.
    if (found == in.end()) {
        return;
    }
    // Set before the lookup, so a failed match leaves entry 0: "vulkan" in lower case reads as
    // D3D12.
    value = static_cast<Enum>(0);
    if (!found->is_string()) {
        return;
    }
    const std::string& text = found->get_ref<const std::string&>();
    for (std::size_t i = 0; i < N; ++i) {
        if (text == names[i]) {
            value = static_cast<Enum>(i);
            return;
        }
    }
}

// Any number fits: fractions are truncated toward zero and values beyond the member's type
// saturate, so a stored 1e300 reaches validate as the largest int32 instead of undefined
// behaviour. Other kinds go through the library (bools convert, strings raise its type error).
std::int32_t readInt32(const json& value) {
    using Limits = std::numeric_limits<std::int32_t>;
    if (value.is_number_float()) {
        const double number = std::trunc(value.get<double>());
        // NaN would pass through clamp unchanged, and casting it to an integer is undefined.
        if (std::isnan(number)) {
            return 0;
        }
        // Both int32 limits are exact in a double, so clamping first keeps the cast in range:
        // 1e300 gives 2147483647.
        return static_cast<std::int32_t>(std::clamp(number, double{Limits::min()}, double{Limits::max()}));
    }
    // Must come before the integer test, which is true for unsigned numbers too: read as int64, a
    // value above 2^63 - 1 would turn negative and saturate at the wrong end.
    if (value.is_number_unsigned()) {
        return static_cast<std::int32_t>(std::min<std::uint64_t>(value.get<std::uint64_t>(), Limits::max()));
    }
    if (value.is_number_integer()) {
        return static_cast<std::int32_t>(
            std::clamp<std::int64_t>(value.get<std::int64_t>(), Limits::min(), Limits::max()));
    }
    return value.get<std::int32_t>();
}

template <class T> void readValue(const json& in, const char* key, T& value) {
    const auto found = in.find(key);
    if (found == in.end()) {
        return;
    }
    // Only int32 members saturate; other types use the library's conversion, which throws when,
    // say, a double is given as a string.
    if constexpr (std::is_same_v<T, std::int32_t>) {
        value = readInt32(*found);
    } else {
        value = found->get<T>();
    }
}

// Enumerations are compared as signed numbers, so a wrapped-around negative value is 0.
template <class Enum> void clampEnum(Enum& value, Enum last) {
    const auto signedValue = static_cast<std::int32_t>(value);
    // last has to be the highest enumerator: with last at 3, a stored 7 becomes 3.
    value = static_cast<Enum>(std::clamp<std::int32_t>(signedValue, 0, static_cast<std::int32_t>(last)));
}

} // namespace

// Corrects members in place, and a second run changes nothing more. Members without a limit here,
// such as threePointFiltering, stay as they are.
void UserConfiguration::validate() {
    clampEnum(graphicsAPI, GraphicsAPI::Automatic);
    clampEnum(resolution, Resolution::Manual);
    displayBuffering = displayBuffering > 0 ? 1 : 0;
    clampEnum(antialiasing, Antialiasing::MSAA8X);
    clampEnum(filtering, Filtering::AntiAliasedPixelScaling);
    clampEnum(aspectRatio, AspectRatio::Manual);
    clampEnum(extAspectRatio, AspectRatio::Manual);
    clampEnum(upscale2D, Upscale2D::All);
    clampEnum(refreshRate, RefreshRate::Manual);
    clampEnum(internalColorFormat, InternalColorFormat::Automatic);
    clampEnum(hardwareResolve, HardwareResolve::Automatic);
    resolutionMultiplier = std::clamp(resolutionMultiplier, 0.0, 32.0);
    downsampleMultiplier = std::clamp(downsampleMultiplier, 1, 32);
    aspectTarget = std::clamp(aspectTarget, kMinimumAspectTarget, kMaximumAspectTarget);
    extAspectTarget = std::clamp(extAspectTarget, kMinimumAspectTarget, kMaximumAspectTarget);
    refreshRateTarget = std::clamp(refreshRateTarget, 10, 1000);
    // The clamp alone is not enough: Metal lies inside the enumeration's range and survives it,
    // then becomes Automatic here.
    if (!isGraphicsAPISupported(graphicsAPI)) {
        graphicsAPI = GraphicsAPI::Automatic;
    }
}

bool UserConfiguration::isGraphicsAPISupported(GraphicsAPI api) {
    return api != GraphicsAPI::Metal;
}

// None and values outside the enumeration give 1, one sample per pixel.
std::uint32_t UserConfiguration::sampleCountFromAntialiasing(Antialiasing antialiasing) {
    switch (antialiasing) {
    case Antialiasing::MSAA2X:
        return 2;
    case Antialiasing::MSAA4X:
        return 4;
    case Antialiasing::MSAA8X:
        return 8;
    default:
        return 1;
    }
}

std::uint32_t UserConfiguration::msaaSampleCount() const {
    return sampleCountFromAntialiasing(antialiasing);
}

// An explicit choice returns without asking the system. For Automatic the first caller asks while
// others wait in call_once, so vulkan_ is read only after it has been written. If asking throws,
// the next call asks again.
UserConfiguration::GraphicsAPI AutomaticGraphicsAPI::resolve(UserConfiguration::GraphicsAPI api) {
    using GraphicsAPI = UserConfiguration::GraphicsAPI;
    if (api != GraphicsAPI::Automatic) {
        return api;
    }
    std::call_once(asked_, [this] { vulkan_ = systemPrefersVulkan_(); });
    return vulkan_ ? GraphicsAPI::Vulkan : GraphicsAPI::D3D12;
}

UserConfiguration::GraphicsAPI UserConfiguration::resolveGraphicsAPI(GraphicsAPI api) {
    // One static resolver, so the whole process shares a single answer.
    static AutomaticGraphicsAPI automatic(&systemPrefersVulkan);
    return automatic.resolve(api);
}

// A parse or type error, which includes an empty stream, resets the object to defaults and returns
// false.
bool UserConfiguration::load(std::istream& stream) {
    try {
        json document;
        // One value; whatever follows it in the stream is not read.
        stream >> document;
        // Filled apart from this object, which takes the values only once all of them have been
        // read.
        UserConfiguration loaded;
        // Throws a type error for valid JSON that is no object, such as [1], and so ends in the
        // handler below.
        const auto& members = document.get_ref<const json::object_t&>();
        // Without this member the defaults stand and the load still succeeds.
        if (const auto found = members.find("configuration"); found != members.end()) {
            userConfigurationFromJson(found->second, loaded);
        }
        *this = loaded;
    } catch (const json::exception& error) {
        std::fprintf(stderr, "JSON parsing error: %s\n", error.what());
        *this = UserConfiguration();
        return false;
    }
    // Reaching the end of the stream while parsing is normal, so only a bad stream fails here.
    return !stream.bad();
}

bool UserConfiguration::save(std::ostream& stream) const {
    json document;
    userConfigurationToJson(document["configuration"], *this);
    // The library takes the stream width as its indent, four spaces a level; endl flushes, so that
    // a write error can show in the test below.
    stream << std::setw(4) << document << std::endl;
    return !stream.bad();
}

bool EmulatorConfiguration::gpuCopyDisabledByEnvironment() {
    // Presence alone counts: a value of 0 returns true as well.
    return std::getenv("QX_NO_GPU_COPY") != nullptr;
}

// Each key written here needs its reader in userConfigurationFromJson under the same spelling and
// with the same table, or the setting is lost between save and load.
void userConfigurationToJson(json& out, const UserConfiguration& c) {
    writeEnum(out, "graphicsAPI", c.graphicsAPI, kGraphicsAPINames);
    writeEnum(out, "resolution", c.resolution, kResolutionNames);
    out["displayBuffering"] = c.displayBuffering;
    writeEnum(out, "antialiasing", c.antialiasing, kAntialiasingNames);
    out["resolutionMultiplier"] = c.resolutionMultiplier;
    out["downsampleMultiplier"] = c.downsampleMultiplier;
    writeEnum(out, "filtering", c.filtering, kFilteringNames);
    writeEnum(out, "aspectRatio", c.aspectRatio, kAspectRatioNames);
    out["aspectTarget"] = c.aspectTarget;
    writeEnum(out, "extAspectRatio", c.extAspectRatio, kAspectRatioNames);
    out["extAspectTarget"] = c.extAspectTarget;
    writeEnum(out, "upscale2D", c.upscale2D, kUpscale2DNames);
    out["threePointFiltering"] = c.threePointFiltering;
    writeEnum(out, "refreshRate", c.refreshRate, kRefreshRateNames);
    out["refreshRateTarget"] = c.refreshRateTarget;
    writeEnum(out, "internalColorFormat", c.internalColorFormat, kInternalColorFormatNames);
    writeEnum(out, "hardwareResolve", c.hardwareResolve, kHardwareResolveNames);
    out["idleWorkActive"] = c.idleWorkActive;
    out["developerMode"] = c.developerMode;
}

// Keys that are missing get defaults, since c is reset first, and numbers out of range are kept
// for validate. A type error can leave c partly filled, which is why load passes a temporary.
void userConfigurationFromJson(const json& in, UserConfiguration& c) {
    if (!in.is_object()) {
        // The error the library raises for a member lookup on a value of another kind.
        throw json::type_error::create(306, "cannot use value() with " + std::string(in.type_name()), &in);
    }
    c = UserConfiguration();
    readEnum(in, "graphicsAPI", c.graphicsAPI, kGraphicsAPINames);
    readEnum(in, "resolution", c.resolution, kResolutionNames);
    readValue(in, "displayBuffering", c.displayBuffering);
    readEnum(in, "antialiasing", c.antialiasing, kAntialiasingNames);
    readValue(in, "resolutionMultiplier", c.resolutionMultiplier);
    readValue(in, "downsampleMultiplier", c.downsampleMultiplier);
    readEnum(in, "filtering", c.filtering, kFilteringNames);
    readEnum(in, "aspectRatio", c.aspectRatio, kAspectRatioNames);
    readValue(in, "aspectTarget", c.aspectTarget);
    readEnum(in, "extAspectRatio", c.extAspectRatio, kAspectRatioNames);
    readValue(in, "extAspectTarget", c.extAspectTarget);
    readEnum(in, "upscale2D", c.upscale2D, kUpscale2DNames);
    readValue(in, "threePointFiltering", c.threePointFiltering);
    readEnum(in, "refreshRate", c.refreshRate, kRefreshRateNames);
    readValue(in, "refreshRateTarget", c.refreshRateTarget);
    readEnum(in, "internalColorFormat", c.internalColorFormat, kInternalColorFormatNames);
    readEnum(in, "hardwareResolve", c.hardwareResolve, kHardwareResolveNames);
    readValue(in, "idleWorkActive", c.idleWorkActive);
    readValue(in, "developerMode", c.developerMode);
}

} // namespace Vaelo
