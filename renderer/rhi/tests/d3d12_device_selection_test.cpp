/*
 * Runs the choice of an adapter, and the features, capabilities and sample counts derived for it,
 * on made-up answers instead of real hardware. The fake machine plays the adapter source: the
 * chooser takes a record by index, may ask for a device probe, then keeps or discards that
 * candidate before it asks for the next. The fake checks this order as it answers and remembers
 * the kept index, which the tests compare with the one they expect. The later tests need no
 * machine and pass a probe, features or a callback straight in.
 */
#include "vaelo/d3d12_device_selection.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "vaelo/d3d12_values.h"

namespace {

using namespace Vaelo;

// The 64-bit type carries over into products such as 8192 * MiB, which is 2^33 and would overflow
// 32 bits.
constexpr std::uint64_t MiB = 1024 * 1024;
// The literal is above the largest signed 32-bit value, so the cast yields the negative number
// that marks a failed HRESULT.
constexpr std::int32_t E_FAIL_RESULT = static_cast<std::int32_t>(0x80004005);

struct FakeAdapter {
    D3D12AdapterRecord record;
    // None: the device cannot be made on this adapter.
    std::optional<D3D12DeviceProbe> device;
    std::optional<std::uint64_t> driverVersion;
};

// With the default flags the chooser accepts this adapter, so a test changes just the property it
// is about. The vendor and driver version set here are the ones the table test expects back.
FakeAdapter hardware(const char16_t* name, std::uint64_t memory, std::uint32_t flags = 0) {
    FakeAdapter adapter;
    adapter.record.description = name;
    adapter.record.vendorId = 0x10DE;
    adapter.record.dedicatedVideoMemory = memory;
    adapter.record.flags = flags;
    // The optional must hold a probe before the next line writes through it.
    adapter.device = D3D12DeviceProbe{};
    adapter.device->highestShaderModel = 0x65;
    adapter.driverVersion = 0x0001'0002'0003'0004;
    return adapter;
}

// A made-up machine that tracks which adapters it holds, so that a test sees every adapter
// released that is not kept.
class FakeMachine : public D3D12AdapterSource {
public:
    explicit FakeMachine(std::vector<FakeAdapter> adapters) : adapters_(std::move(adapters)) {}

    bool enumerate(std::uint32_t index, D3D12AdapterRecord& record) override {
        // A candidate still set here was neither kept nor discarded since the last call. The
        // message reads the optional only when the check fails, which is just when it has a value.
        EXPECT_FALSE(candidate_.has_value()) << "adapter " << *candidate_ << " neither kept nor released";
        // Running past the end leaves no candidate, so nothing is left to release after the last
        // call.
        if (index >= adapters_.size()) {
            return false;
        }
        candidate_ = index;
        record = adapters_[index].record;
        return true;
    }

    bool createDevice(D3D12DeviceProbe& probe) override {
        // value() throws when no adapter is current, so asking for a device out of order fails the
        // test instead of reading an adapter already let go.
        const FakeAdapter& adapter = adapters_.at(candidate_.value());
        if (!adapter.device) {
            return false;
        }
        probe = *adapter.device;
        return true;
    }

    void discardCandidate() override { candidate_.reset(); }

    // A later keep replaces the earlier index, so a chooser may keep the best adapter so far and
    // change its mind when a larger one turns up.
    void keepCandidate() override {
        kept = candidate_.value();
        candidate_.reset();
    }

    // Answers for the kept adapter, so it can be called only after a keep; before that, value()
    // throws.
    std::optional<std::uint64_t> keptDriverVersion() override { return adapters_.at(kept.value()).driverVersion; }

    std::optional<std::uint32_t> kept;

private:
    std::vector<FakeAdapter> adapters_;
    std::optional<std::uint32_t> candidate_;
};

struct ChoiceCase {
    const char* name;
    std::vector<FakeAdapter> adapters;
    // None: no device.
    std::optional<std::uint32_t> kept;
};

TEST(D3D12AdapterChoice, KeepsTheHardwareAdapterWithTheMostMemory) {
    FakeAdapter noDevice = hardware(u"old", 8192 * MiB);
    noDevice.device.reset();
    FakeAdapter unknownModel = hardware(u"runtime without 6.0", 512 * MiB);
    // This one error is not held against the adapter, which is alone in its case and must be kept.
    unknownModel.device->shaderModelResult = D3D12Value::ErrorInvalidArgument;
    FakeAdapter failedQuery = hardware(u"broken", 8192 * MiB);
    // A general failure of the same query does rule the adapter out, although it has eight times
    // the memory of its rival.
    failedQuery.device->shaderModelResult = E_FAIL_RESULT;
    const ChoiceCase cases[] = {
        {"equal memory keeps the first", {hardware(u"a", 4096 * MiB), hardware(u"b", 4096 * MiB)}, 0},
        {"more memory wins", {hardware(u"a", 2048 * MiB), hardware(u"b", 4096 * MiB), hardware(u"c", 1024 * MiB)}, 1},
        {"software only", {hardware(u"WARP", 0, D3D12Value::AdapterFlagSoftware)}, std::nullopt},
        {"remote and software passed over",
         {hardware(u"remote", 8192 * MiB, D3D12Value::AdapterFlagRemote),
          hardware(u"WARP", 8192 * MiB, D3D12Value::AdapterFlagSoftware), hardware(u"local", 256 * MiB)},
         2},
        {"an adapter without feature level 11_0", {noDevice, hardware(u"b", 1024 * MiB)}, 1},
        {"a runtime that does not know the model asked", {unknownModel}, 0},
        {"a failed shader-model query", {failedQuery, hardware(u"b", 1024 * MiB)}, 1},
        {"no adapter at all", {}, std::nullopt},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMachine machine(c.adapters);
        // Only one stderr capture can be active at a time, so it ends right after the call, before
        // an assertion can leave the test.
        testing::internal::CaptureStderr();
        const std::optional<D3D12AdapterChoice> choice = chooseD3D12Adapter(machine);
        const std::string errors = testing::internal::GetCapturedStderr();
        ASSERT_EQ(choice.has_value(), c.kept.has_value());
        if (!c.kept) {
            EXPECT_EQ(errors, "Unable to create a D3D12 device with the required features.\n");
            EXPECT_FALSE(machine.kept.has_value());
            continue;
        }
        EXPECT_EQ(errors, "");
        EXPECT_EQ(machine.kept, c.kept);
        const D3D12AdapterRecord& record = c.adapters[*c.kept].record;
        EXPECT_EQ(choice->description.dedicatedVideoMemory, record.dedicatedVideoMemory);
        EXPECT_EQ(choice->description.vendorId, 0x10DEu);
        EXPECT_EQ(choice->description.driverVersion, 0x0001'0002'0003'0004u);
    }
}

TEST(D3D12AdapterChoice, DescribesTheKeptAdapter) {
    FakeAdapter adapter = hardware(u"Radeon\u2122 RX \U0001F600", 6 * 1024 * MiB);
    adapter.record.vendorId = 0x1002;
    adapter.driverVersion.reset();
    adapter.device->highestShaderModel = 0x67;
    adapter.device->options5Answered = true;
    adapter.device->raytracingTier = D3D12Value::RaytracingTier1_1;
    FakeMachine machine({adapter});
    const std::optional<D3D12AdapterChoice> choice = chooseD3D12Adapter(machine);
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(choice->description.name, "Radeon\xE2\x84\xA2 RX \xF0\x9F\x98\x80");
    EXPECT_EQ(choice->description.vendorId, 0x1002u);
    // A driver version the adapter does not report stays 0.
    EXPECT_EQ(choice->description.driverVersion, 0u);
    EXPECT_EQ(choice->features.highestShaderModel, 0x67u);
    EXPECT_TRUE(choice->features.raytracing);
    EXPECT_TRUE(choice->features.raytracingStateUpdate);
}

// A name that is not well-formed UTF-16 still gives the device, with U+FFFD for each unit that
// belongs to no pair.
TEST(D3D12AdapterChoice, UnpairedSurrogatesInTheNameBecomeReplacementCharacters) {
    // In the third row the first 0xD83D is followed by another high surrogate and becomes one
    // U+FFFD. The second must then be looked at afresh, as it forms a pair with 0xDE00 and gives
    // the four bytes of U+1F600.
    const struct {
        std::u16string name;
        const char* expected;
    } cases[] = {
        {std::u16string{u'G', u'P', u'U', u' ', char16_t(0xD800)}, "GPU \xEF\xBF\xBD"},
        {std::u16string{char16_t(0xDC00), u'G', u'P', u'U'}, "\xEF\xBF\xBDGPU"},
        {std::u16string{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        FakeAdapter adapter = hardware(u"", 1024 * MiB);
        adapter.record.description = c.name;
        FakeMachine machine({adapter});
        const std::optional<D3D12AdapterChoice> choice = chooseD3D12Adapter(machine);
        ASSERT_TRUE(choice.has_value());
        EXPECT_EQ(choice->description.name, c.expected);
    }
}

TEST(D3D12DeviceFeatures, FollowTheTiersTheQueriesReport) {
    struct Case {
        bool options2Answered;
        std::uint32_t samplePositionsTier;
        bool options5Answered;
        std::uint32_t raytracingTier;
        bool sampleLocations;
        bool raytracing;
        bool raytracingStateUpdate;
    };
    // Sample locations are on from tier 1. Ray tracing is on at tier 10, and its state update
    // needs 11.
    const Case cases[] = {
        {true, 0, true, 0, false, false, false},
        {true, 1, true, 10, true, true, false},
        {true, 2, true, 11, true, true, true},
        // A query that failed says nothing, whatever its record holds.
        {false, 2, false, 11, false, false, false},
    };
    for (const Case& c : cases) {
        D3D12DeviceProbe probe;
        probe.options2Answered = c.options2Answered;
        probe.programmableSamplePositionsTier = c.samplePositionsTier;
        probe.options5Answered = c.options5Answered;
        probe.raytracingTier = c.raytracingTier;
        const std::optional<D3D12DeviceFeatures> features = d3d12DeviceFeatures(probe);
        // Features come back even for the row where both queries failed: a missing answer turns
        // features off but does not reject the device.
        ASSERT_TRUE(features.has_value());
        EXPECT_EQ(features->sampleLocations, c.sampleLocations);
        EXPECT_EQ(features->raytracing, c.raytracing);
        EXPECT_EQ(features->raytracingStateUpdate, c.raytracingStateUpdate);
    }
}

TEST(D3D12DeviceCapabilities, PreferHDRAboveHalfAGibibyte) {
    D3D12DeviceFeatures features;
    features.sampleLocations = true;
    // The bound itself is excluded: 536870912 bytes give false, and one byte more gives true.
    const RenderDeviceCapabilities at = makeD3D12DeviceCapabilities(features, 512 * MiB);
    EXPECT_FALSE(at.preferHDR);
    EXPECT_TRUE(makeD3D12DeviceCapabilities(features, 512 * MiB + 1).preferHDR);
    EXPECT_TRUE(at.descriptorIndexing);
    EXPECT_TRUE(at.scalarBlockLayout);
    EXPECT_TRUE(at.presentWait);
    EXPECT_FALSE(at.displayTiming);
    EXPECT_EQ(at.maxTextureSize, 16384u);
    EXPECT_TRUE(at.sampleLocations);
    EXPECT_FALSE(at.raytracing);
}

TEST(D3D12SampleCounts, CountsWithAtLeastOneQualityLevel) {
    std::vector<std::uint32_t> asked;
    const RenderSampleCounts counts = d3d12SampleCounts([&](std::uint32_t sampleCount) {
        asked.push_back(sampleCount);
        // 8 answers no quality level, 16 and up fail.
        return sampleCount <= 4   ? std::optional<std::uint32_t>(sampleCount == 4 ? 3 : 1)
               : sampleCount == 8 ? std::optional<std::uint32_t>(0)
                                  : std::nullopt;
    });
    // Each count is its own bit, so 1 | 2 | 4 gives 7. The count 8 got an answer, but zero levels
    // keep it out.
    EXPECT_EQ(counts, 0x7u);
    // A refusal does not end the search: the counts after 8 are still asked, once each and in
    // rising order.
    EXPECT_EQ(asked, (std::vector<std::uint32_t>{1, 2, 4, 8, 16, 32, 64}));
}

} // namespace
