/*
 * Checks how the user's settings are saved, loaded, clamped and turned into a graphics API, and
 * the defaults of two other configuration records. Loading and clamping are separate steps: `load`
 * accepts out-of-range numbers and Metal as they are written, and `validate` brings them into
 * range afterwards. Most tests build an expected record from the defaults plus a few changes and
 * compare whole records, so a change to a field that a case doesn't name also fails. The later
 * tests cover the one-time system query behind Automatic and an environment variable read when a
 * record is constructed.
 */
#include "vaelo/user_configuration.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support/scoped_environment.h"

namespace {
// Names that other sources of this program also define.
namespace user_configuration {

using Vaelo::UserConfiguration;
using API = UserConfiguration::GraphicsAPI;

// The exact text `save` must write, including the four-space indent and the final newline. Members
// stand in alphabetical order, as nlohmann's default object type sorts its keys.
// 1.7777777910232544 is 16/9 rounded to single precision and widened back to double, so writing
// 16.0 / 9.0 in its place would not match.
constexpr const char* kSavedDefaults = R"({
    "configuration": {
        "antialiasing": "None",
        "aspectRatio": "Original",
        "aspectTarget": 1.7777777910232544,
        "developerMode": false,
        "displayBuffering": 0,
        "downsampleMultiplier": 1,
        "extAspectRatio": "Original",
        "extAspectTarget": 1.7777777910232544,
        "filtering": "AntiAliasedPixelScaling",
        "graphicsAPI": "Automatic",
        "hardwareResolve": "Automatic",
        "idleWorkActive": true,
        "internalColorFormat": "Automatic",
        "refreshRate": "Original",
        "refreshRateTarget": 60,
        "resolution": "WindowIntegerScale",
        "resolutionMultiplier": 2.0,
        "threePointFiltering": true,
        "upscale2D": "ScaledOnly"
    }
}
)";

// What one load produced: its return value, the text it printed to stderr and the record it left
// behind, which the failure cases inspect as well.
struct Loaded {
    bool result = false;
    std::string errors;
    UserConfiguration configuration;
};

// Loads `text` into a record that starts far from the defaults, so a load that keeps
// anything of the old record shows.
Loaded load(const std::string& text) {
    Loaded loaded;
    loaded.configuration.graphicsAPI = API::D3D12;
    loaded.configuration.refreshRateTarget = 999;
    std::istringstream stream(text);
    ::testing::internal::CaptureStderr();
    // Capture covers just this call, so `errors` holds what the load itself printed. Google Test
    // allows one stderr capture at a time, so it has to be ended before the next load.
    loaded.result = loaded.configuration.load(stream);
    loaded.errors = ::testing::internal::GetCapturedStderr();
    return loaded;
}

TEST(UserConfiguration, SavedDefaultsMatchTheGoldenAndReadBack) {
    std::ostringstream saved;
    ASSERT_TRUE(UserConfiguration().save(saved));
    EXPECT_EQ(saved.str(), kSavedDefaults);

    const Loaded back = load(saved.str());
    EXPECT_TRUE(back.result);
    EXPECT_EQ(back.errors, "");
    EXPECT_EQ(back.configuration, UserConfiguration());
    // Exact equality is intended: the saved digits must identify the same double, with no
    // tolerance for rounding on the way through text.
    EXPECT_EQ(back.configuration.aspectTarget, 1.7777777910232544);
}

// All 19 saved fields get a value other than their default. A field left out by either `save` or
// `load` would come back as its default and break the comparison. A new field needs a line here to
// get the same cover.
TEST(UserConfiguration, ChangedRecordRoundTrips) {
    UserConfiguration changed;
    changed.graphicsAPI = API::Vulkan;
    changed.resolution = UserConfiguration::Resolution::Manual;
    changed.displayBuffering = 1;
    changed.antialiasing = UserConfiguration::Antialiasing::MSAA4X;
    changed.resolutionMultiplier = 3.3;
    changed.downsampleMultiplier = 4;
    changed.filtering = UserConfiguration::Filtering::Nearest;
    changed.aspectRatio = UserConfiguration::AspectRatio::Manual;
    // Gives 0.30000000000000004, which needs 17 significant digits; a writer that shortened it to
    // 0.3 would read back a different double.
    changed.aspectTarget = 0.1 + 0.2;
    changed.extAspectRatio = UserConfiguration::AspectRatio::Expand;
    changed.extAspectTarget = 21.0 / 9.0;
    changed.upscale2D = UserConfiguration::Upscale2D::All;
    changed.threePointFiltering = false;
    changed.refreshRate = UserConfiguration::RefreshRate::Manual;
    changed.refreshRateTarget = 144;
    changed.internalColorFormat = UserConfiguration::InternalColorFormat::High;
    changed.hardwareResolve = UserConfiguration::HardwareResolve::Disabled;
    changed.idleWorkActive = false;
    changed.developerMode = true;
    std::ostringstream saved;
    ASSERT_TRUE(changed.save(saved));
    const Loaded back = load(saved.str());
    EXPECT_TRUE(back.result);
    EXPECT_EQ(back.configuration, changed);
}

TEST(UserConfiguration, LoadCases) {
    struct Case {
        const char* name;
        const char* text;
        std::function<void(UserConfiguration&)> expected; // applied to a default record
    };
    constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();
    // Cases that load successfully, some with odd values. In "fractions truncate" only the
    // downsample multiplier is changed, because 60.9 becomes 60, which is already the default
    // refresh rate target, while -2.7 becomes -2, towards zero. Text after the first complete JSON
    // value is not an error either.
    const Case cases[] = {
        {"empty configuration", R"({"configuration": {}})", [](UserConfiguration&) {}},
        {"no configuration", "{}", [](UserConfiguration&) {}},
        {"other members ignored", R"({"other": 1, "configuration": {"unknown": "x"}})", [](UserConfiguration&) {}},
        {"text after the value", R"({"configuration": {"developerMode": true}} trailing {)",
         [](UserConfiguration& c) { c.developerMode = true; }},
        {"Metal stays Metal until validated", R"({"configuration": {"graphicsAPI": "Metal"}})",
         [](UserConfiguration& c) { c.graphicsAPI = API::Metal; }},
        {"names match exactly", R"({"configuration": {"graphicsAPI": "metal", "filtering": "Linear"}})",
         [](UserConfiguration& c) {
             // "metal" differs from "Metal" in case, so it is an unknown name and gives the first
             // entry, D3D12, rather than the default Automatic. "Linear" is spelled exactly and is
             // taken.
             c.graphicsAPI = API::D3D12;
             c.filtering = UserConfiguration::Filtering::Linear;
         }},
        {"an enumeration number is the first entry", R"({"configuration": {"filtering": 1, "resolution": true}})",
         [](UserConfiguration& c) {
             // The 1 is not used as an index, and `true` is not an error: a value that isn't a
             // string selects the first entry, just as an unknown name does.
             c.filtering = UserConfiguration::Filtering::Nearest;
             c.resolution = UserConfiguration::Resolution::Original;
         }},
        {"fractions truncate", R"({"configuration": {"refreshRateTarget": 60.9, "downsampleMultiplier": -2.7}})",
         [](UserConfiguration& c) { c.downsampleMultiplier = -2; }},
        {"huge numbers saturate", R"({"configuration": {"refreshRateTarget": 1e300, "displayBuffering": -1e300}})",
         [&](UserConfiguration& c) {
             // 1e300 is far outside 32 bits, and converting such a double directly to an integer
             // is undefined behaviour in C++, so the expected result is the nearest limit.
             c.refreshRateTarget = kIntMax;
             c.displayBuffering = kIntMin;
         }},
        {"huge integers saturate",
         R"({"configuration": {"refreshRateTarget": 3000000000, "downsampleMultiplier": -3000000000}})",
         [&](UserConfiguration& c) {
             // 3000000000 fits a 64-bit JSON integer but exceeds 2147483647. Plain narrowing would
             // wrap it to -1294967296; the load must stop at the limit instead.
             c.refreshRateTarget = kIntMax;
             c.downsampleMultiplier = kIntMin;
         }},
        {"doubles take any number", R"({"configuration": {"resolutionMultiplier": 3, "aspectTarget": 0.05}})",
         [](UserConfiguration& c) {
             // A JSON integer is accepted for a double field. The 0.05 stays although `validate`
             // would raise it to about 0.1, which shows that loading does no clamping.
             c.resolutionMultiplier = 3.0;
             c.aspectTarget = 0.05;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from the defaults, not from the altered record that `load` fills, so members
        // absent from the text must have been reset.
        UserConfiguration expected;
        c.expected(expected);
        const Loaded loaded = load(c.text);
        EXPECT_TRUE(loaded.result);
        EXPECT_EQ(loaded.errors, "");
        EXPECT_EQ(loaded.configuration, expected);
    }
}

// A failed load leaves a complete default record, neither the old values nor a partly read one. In
// the first case the valid refresh rate of 75 is dropped too, because the string "2" in another
// member fails the load.
TEST(UserConfiguration, AnyJsonErrorFailsTheWholeLoadWithDefaults) {
    struct Case {
        const char* text;
        // Null where only the start of the message is checked.
        const char* message;
    };
    // Wrong types for numbers and booleans are errors, unlike for enumerations. A missing
    // "configuration" loads as defaults, but one that is present as an array or null fails. The
    // expected messages contain the JSON library's own wording, so updating that library can
    // change them.
    const Case cases[] = {
        {R"({"configuration": {"refreshRateTarget": 75, "resolutionMultiplier": "2"}})",
         "[json.exception.type_error.302] type must be number, but is string"},
        {R"({"configuration": {"developerMode": 1}})",
         "[json.exception.type_error.302] type must be boolean, but is number"},
        {R"({"configuration": []})", "[json.exception.type_error.306] cannot use value() with array"},
        {R"({"configuration": null})", "[json.exception.type_error.306] cannot use value() with null"},
        {R"([{"configuration": {}}])",
         "[json.exception.type_error.303] incompatible ReferenceType for get_ref, actual type is array"},
        {"", "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - "
             "unexpected end of input; expected '[', '{', or a literal"},
        {R"({"configuration": {)", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Loaded loaded = load(c.text);
        EXPECT_FALSE(loaded.result);
        EXPECT_EQ(loaded.configuration, UserConfiguration());
        if (c.message != nullptr) {
            EXPECT_EQ(loaded.errors, std::string("JSON parsing error: ") + c.message + "\n");
        } else {
            // `rfind` with position 0 can match only at the very beginning, so this is a prefix
            // test.
            EXPECT_EQ(loaded.errors.rfind("JSON parsing error: [json.exception.parse_error", 0), 0u) << loaded.errors;
        }
    }
}

TEST(UserConfiguration, ValidateClampsEveryField) {
    struct Case {
        const char* name;
        // Applied to a default record before `validate`, while `expected` is applied to a second
        // default record that is never validated.
        std::function<void(UserConfiguration&)> stored;
        std::function<void(UserConfiguration&)> expected;
    };
    using C = UserConfiguration;
    // Values outside a range move to its nearer end. Display buffering is held to 0 to 1, so 7
    // becomes 1 and -3 becomes 0; the refresh rate target is held to 10 to 1000, so 5 becomes 10.
    // Metal is the exception: it is a known value, yet is replaced by Automatic.
    const Case cases[] = {
        {"defaults stay", [](C&) {}, [](C&) {}},
        {"Metal becomes Automatic", [](C& c) { c.graphicsAPI = API::Metal; },
         [](C& c) { c.graphicsAPI = API::Automatic; }},
        {"API above the table", [](C& c) { c.graphicsAPI = static_cast<API>(9); },
         [](C& c) { c.graphicsAPI = API::Automatic; }},
        {"enumerations read as signed",
         [](C& c) {
             // Read as signed 32-bit numbers, 0xFFFFFFFF is -1 and 0x80000000 is the lowest value,
             // so both clamp to the first entry. An unsigned comparison would send them to the
             // last one. The 7 is really too high and ends at MSAA8X.
             c.graphicsAPI = static_cast<API>(0xFFFFFFFFu);
             c.resolution = static_cast<C::Resolution>(0x80000000u);
             c.antialiasing = static_cast<C::Antialiasing>(7);
         },
         [](C& c) {
             c.graphicsAPI = API::D3D12;
             c.resolution = C::Resolution::Original;
             c.antialiasing = C::Antialiasing::MSAA8X;
         }},
        {"three-value enumerations",
         [](C& c) {
             // Valid values run from 0 to 2, so 3 is the first one too high and -1 the first too
             // low. The cases mix both sides across the fields, so a field skipped by `validate`
             // keeps its invalid number and fails.
             c.filtering = static_cast<C::Filtering>(3);
             c.aspectRatio = static_cast<C::AspectRatio>(-1);
             c.extAspectRatio = static_cast<C::AspectRatio>(5);
             c.upscale2D = static_cast<C::Upscale2D>(3);
             c.refreshRate = static_cast<C::RefreshRate>(4);
             c.internalColorFormat = static_cast<C::InternalColorFormat>(-7);
             c.hardwareResolve = static_cast<C::HardwareResolve>(100);
         },
         [](C& c) {
             c.filtering = C::Filtering::AntiAliasedPixelScaling;
             c.aspectRatio = C::AspectRatio::Original;
             c.extAspectRatio = C::AspectRatio::Manual;
             c.upscale2D = C::Upscale2D::All;
             c.refreshRate = C::RefreshRate::Manual;
             c.internalColorFormat = C::InternalColorFormat::Standard;
             c.hardwareResolve = C::HardwareResolve::Automatic;
         }},
        {"display buffering 7", [](C& c) { c.displayBuffering = 7; }, [](C& c) { c.displayBuffering = 1; }},
        {"display buffering -3", [](C& c) { c.displayBuffering = -3; }, [](C& c) { c.displayBuffering = 0; }},
        {"multipliers low",
         [](C& c) {
             // The two lower bounds differ: the resolution multiplier may be 0, while the
             // downsample multiplier stops at 1. Both share the upper bound of 32.
             c.resolutionMultiplier = -1.0;
             c.downsampleMultiplier = 0;
         },
         [](C& c) {
             c.resolutionMultiplier = 0.0;
             c.downsampleMultiplier = 1;
         }},
        {"multipliers high",
         [](C& c) {
             c.resolutionMultiplier = 40.0;
             c.downsampleMultiplier = 33;
         },
         [](C& c) {
             c.resolutionMultiplier = 32.0;
             c.downsampleMultiplier = 32;
         }},
        {"aspect targets to single-precision 0.1 and 100",
         [](C& c) {
             // The lower bound is 0.1 in single precision, widened to double as
             // 0.10000000149011612, so comparing with a plain 0.1 would fail. The upper bound of
             // 100 is exact in both precisions.
             c.aspectTarget = 0.05;
             c.extAspectTarget = 1000.0;
         },
         [](C& c) {
             c.aspectTarget = 0.10000000149011612;
             c.extAspectTarget = 100.0;
         }},
        {"refresh rate low", [](C& c) { c.refreshRateTarget = 5; }, [](C& c) { c.refreshRateTarget = 10; }},
        {"refresh rate high", [](C& c) { c.refreshRateTarget = std::numeric_limits<std::int32_t>::max(); },
         [](C& c) { c.refreshRateTarget = 1000; }},
        {"bools untouched",
         [](C& c) {
             c.threePointFiltering = false;
             c.developerMode = true;
         },
         [](C& c) {
             c.threePointFiltering = false;
             c.developerMode = true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UserConfiguration configuration;
        c.stored(configuration);
        configuration.validate();
        UserConfiguration expected;
        c.expected(expected);
        EXPECT_EQ(configuration, expected);
    }
}

// Writing does not validate first. An API value of 9 is written as the first name, D3D12, whereas
// `validate` would have turned the same value into Automatic, so the order of the two calls
// decides what is stored.
TEST(UserConfiguration, OutOfTableEnumerationsWriteTheFirstName) {
    UserConfiguration configuration;
    configuration.graphicsAPI = static_cast<API>(9);
    configuration.hardwareResolve = static_cast<UserConfiguration::HardwareResolve>(3);
    nlohmann::json json;
    Vaelo::userConfigurationToJson(json, configuration);
    // One member for each setting in the saved defaults; adding a setting means changing this
    // count and the golden text together.
    EXPECT_EQ(json.size(), 19u);
    EXPECT_EQ(json["graphicsAPI"], "D3D12");
    EXPECT_EQ(json["hardwareResolve"], "Disabled");
}

TEST(UserConfiguration, Queries) {
    using AA = UserConfiguration::Antialiasing;
    // The count doubles with each entry, 1, 2, 4, 8. The value 4 lies just past MSAA8X and must
    // fall back to 1, not continue to 16.
    const std::pair<AA, std::uint32_t> counts[] = {
        {AA::None, 1}, {AA::MSAA2X, 2}, {AA::MSAA4X, 4}, {AA::MSAA8X, 8}, {static_cast<AA>(4), 1}};
    for (const auto& [antialiasing, count] : counts) {
        EXPECT_EQ(UserConfiguration::sampleCountFromAntialiasing(antialiasing), count);
        UserConfiguration configuration;
        configuration.antialiasing = antialiasing;
        EXPECT_EQ(configuration.msaaSampleCount(), count);
    }
    EXPECT_TRUE(UserConfiguration::isGraphicsAPISupported(API::D3D12));
    EXPECT_TRUE(UserConfiguration::isGraphicsAPISupported(API::Vulkan));
    EXPECT_TRUE(UserConfiguration::isGraphicsAPISupported(API::Automatic));
    // Metal can be named in a file and loaded, but counts as unsupported, in line with `validate`
    // replacing it.
    EXPECT_FALSE(UserConfiguration::isGraphicsAPISupported(API::Metal));

#ifdef _WIN32
    // This machine runs the Windows build's test programs under Wine, which tells it where they
    // run; under Wine Automatic means Vulkan.
    if (std::getenv("WINEPREFIX") != nullptr) {
        EXPECT_EQ(UserConfiguration::resolveGraphicsAPI(API::Automatic), API::Vulkan);
    }
#else
    // No Direct3D 12 here.
    EXPECT_EQ(UserConfiguration::resolveGraphicsAPI(API::Automatic), API::Vulkan);
#endif
    // Explicit choices pass through unchanged on either system, even the unsupported Metal:
    // resolving replaces only Automatic and is no substitute for `validate`.
    EXPECT_EQ(UserConfiguration::resolveGraphicsAPI(API::D3D12), API::D3D12);
    EXPECT_EQ(UserConfiguration::resolveGraphicsAPI(API::Vulkan), API::Vulkan);
    EXPECT_EQ(UserConfiguration::resolveGraphicsAPI(API::Metal), API::Metal);
}

// The system's answer is asked for once, on the first Automatic, by whichever thread comes
// first, and every later resolution keeps it.
TEST(AutomaticGraphicsAPI, AsksTheSystemOnceOnTheFirstAutomatic) {
    // Static so that `ask` can use them without capturing. Only a lambda without captures converts
    // to the plain function pointer that `+ask` passes on. Being static, they keep their values
    // between rounds and are set anew at the top of the loop.
    static std::atomic<int> asked;
    static std::atomic<bool> prefersVulkan;
    const auto ask = [] {
        asked.fetch_add(1);
        return prefersVulkan.load();
    };
    for (const bool vulkan : {false, true}) {
        asked = 0;
        prefersVulkan = vulkan;
        Vaelo::AutomaticGraphicsAPI automatic(+ask);
        // Explicit APIs come back as given and must not trigger the query, so the count is still 0
        // before the threads start.
        EXPECT_EQ(automatic.resolve(API::D3D12), API::D3D12);
        EXPECT_EQ(automatic.resolve(API::Vulkan), API::Vulkan);
        EXPECT_EQ(automatic.resolve(API::Metal), API::Metal);
        EXPECT_EQ(asked.load(), 0) << "only Automatic asks";

        const API expected = vulkan ? API::Vulkan : API::D3D12;
        // Four threads race for the first Automatic. Each must receive the finished answer,
        // including those that arrive while another thread is still asking.
        std::vector<std::thread> threads;
        std::atomic<int> mismatches{0};
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&] {
                if (automatic.resolve(API::Automatic) != expected) {
                    mismatches.fetch_add(1);
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        // The system's answer is reversed only after the joins, so it cannot affect the race. A
        // second query would now return the other API and also raise the count above 1.
        prefersVulkan = !vulkan;
        EXPECT_EQ(automatic.resolve(API::Automatic), expected) << "the first answer holds";
        EXPECT_EQ(mismatches.load(), 0);
        EXPECT_EQ(asked.load(), 1);
    }
}

TEST(EmulatorConfiguration, GpuCopyFollowsTheEnvironmentAtEveryConstruction) {
    // Starts with the variable unset, so a value inherited from the surrounding environment cannot
    // decide the result for `before`.
    test_support::ScopedEnvironment noGpuCopy("QX_NO_GPU_COPY", nullptr);
    const Vaelo::EmulatorConfiguration before;
    // Any value, the empty one too where the C runtime keeps an empty variable (Windows' removes it).
#ifdef _WIN32
    noGpuCopy.set("0");
#else
    noGpuCopy.set("");
#endif
    const Vaelo::EmulatorConfiguration during;
    // Removed while `during` still exists. The checks come after this change, so they also show
    // that a record keeps what it read at construction and does not look at the environment again.
    noGpuCopy.set(nullptr);
    const Vaelo::EmulatorConfiguration after;
    EXPECT_TRUE(before.framebufferCopyWithGPU);
    EXPECT_FALSE(during.framebufferCopyWithGPU);
    EXPECT_TRUE(after.framebufferCopyWithGPU);
    // Read from `during`, so these hold with the variable set: it switches off the GPU copy and
    // leaves these three at the values expected here.
    EXPECT_TRUE(during.ditherPostBlendNoise);
    EXPECT_FALSE(during.ditherPostBlendNoiseNegative);
    EXPECT_TRUE(during.framebufferRenderToRAM);
}

// Pins the values a freshly constructed record has, so a changed default shows up here as a
// deliberate decision. Two of the switches start off, `f3dexForceBranch` and `texturesScaleLOD`;
// the other four start on.
TEST(EnhancementConfiguration, Defaults) {
    const Vaelo::EnhancementConfiguration enhancement;
    EXPECT_TRUE(enhancement.reinterpretationFixULS);
    EXPECT_EQ(enhancement.presentationMode, Vaelo::EnhancementConfiguration::PresentationMode::SkipBuffering);
    EXPECT_TRUE(enhancement.rectFixLRWithScissor);
    EXPECT_FALSE(enhancement.f3dexForceBranch);
    EXPECT_TRUE(enhancement.s2dexFixBilerpMismatch);
    EXPECT_TRUE(enhancement.s2dexFramebufferFastPath);
    EXPECT_FALSE(enhancement.texturesScaleLOD);
}

} // namespace user_configuration
} // namespace
