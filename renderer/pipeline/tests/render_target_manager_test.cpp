/*
 * Checks how render targets are looked up by key, and how framebuffers built over them are cached,
 * all against a mock device that logs its calls as text. The manager tests ask for targets by key
 * and compare the pointers they get back. The cache tests prepare targets through a worker, then
 * count the framebuffer creations in the log to tell a hit from a rebuild. Both kinds are also run
 * with a constant hash, so a lookup that trusted the hash alone would fail.
 */
#include "vaelo/render_target_manager.h"

#include <gtest/gtest.h>

#include <xxhash.h>

#include "vaelo/render_framebuffer_cache.h"
#include "vaelo/render_worker.h"
#include "vaelo/testing/mock_render_device.h"

namespace Vaelo {
namespace {

using testing::MockRenderDevice;

// Every key lands on one hash value, so only the key comparison tells them apart.
std::uint64_t collidingHash(const void*, std::size_t) {
    return 42;
}

// Counts framebuffer creations since the log was last cleared. Texture creations and other calls
// may be in the log too, because only the name is searched for.
std::size_t framebufferCreations(const MockRenderDevice& device) {
    std::size_t count = 0;
    for (const std::string& call : device.log().calls) {
        count += call.find("createFramebuffer") != std::string::npos ? 1 : 0;
    }
    return count;
}

// The hash covers the key's bytes as they lie in memory, 16 for a target key and 36 for a
// framebuffer key (16 + 16 + 4). A new member or any padding changes these lengths and the hash.
TEST(RenderKeyHash, IsXXH3OfTheRawKeyBytes) {
    const RenderTargetKey key{0x80100000, 320, 2, 1};
    EXPECT_EQ(RenderKeyHash<RenderTargetKey>{}(key), XXH3_64bits(&key, 16));
    const RenderFramebufferKey framebufferKey{key, {0x80200000, 320, 2, 2}, 7};
    EXPECT_EQ(RenderKeyHash<RenderFramebufferKey>{}(framebufferKey), XXH3_64bits(&framebufferKey, 36));
    // A zero second or last member makes a key empty. Address 0 does not, as the third check
    // shows.
    EXPECT_TRUE((RenderTargetKey{0, 0, 2, 1}.isEmpty()));
    EXPECT_TRUE((RenderTargetKey{0, 320, 2, 0}.isEmpty()));
    EXPECT_FALSE((RenderTargetKey{0, 320, 2, 1}.isEmpty()));
}

TEST(RenderTargetManager, FindsOrMakesOneTargetPerKey) {
    for (const RenderKeyHashFunction hash : {hashRenderKeyBytes, collidingHash}) {
        SCOPED_TRACE(hash == collidingHash ? "colliding hash" : "XXH3");
        RenderTargetManager manager(hash);
        // Both settings go in before the first get, because the manager hands them to the targets
        // it makes.
        manager.setMultisampling(makeRenderMultisampling(4, true));
        manager.setUsesHDR(true);
        const RenderTargetKey color{0x100000, 320, 2, RenderTarget::ColorType};
        const RenderTargetKey depth{0x100000, 320, 2, RenderTarget::DepthType};
        RenderTarget* first = manager.get(color);
        ASSERT_NE(first, nullptr);
        // The manager creates the target without textures, so it stays empty until somebody sets
        // it up.
        EXPECT_TRUE(first->isEmpty());
        EXPECT_EQ(first->address, 0x100000u);
        EXPECT_EQ(first->type, RenderTarget::ColorType);
        EXPECT_EQ(first->multisampling.sampleCount, 4u);
        EXPECT_TRUE(first->usesHDR);
        EXPECT_EQ(manager.get(color), first);
        RenderTarget* second = manager.get(depth);
        // The two keys differ in type only. With the constant hash both land on 42, and the key
        // comparison must still keep them apart.
        EXPECT_NE(second, first);
        EXPECT_EQ(second->type, RenderTarget::DepthType);
        EXPECT_EQ(manager.get(depth), second);

        // From here on first and second may no longer be used. The new target is not compared with
        // the old pointer either, since freed memory can be handed out again at the same address.
        manager.destroyAll();
        RenderTarget* remade = manager.get(color);
        EXPECT_TRUE(remade->isEmpty());
        EXPECT_EQ(manager.get(color, true), remade);
    }
}

// An override is a target owned by the caller that get returns in place of the manager's own. The
// manager works with the very pointer it was given, so the supplied target has to live as long as
// its override.
TEST(RenderTargetManager, OverridesStandInUnlessSkippedAndOutliveDestroyAll) {
    RenderTargetManager manager;
    const RenderTargetKey key{0x100000, 320, 2, RenderTarget::ColorType};
    RenderTarget supplied(0x100000, RenderTarget::ColorType, RenderMultisampling{}, false);
    manager.setOverride(key, &supplied);
    EXPECT_EQ(manager.get(key), &supplied);
    // Passing true looks past the override, and the manager then makes its own target for the same
    // key.
    RenderTarget* owned = manager.get(key, true);
    EXPECT_NE(owned, &supplied);
    manager.destroyAll();
    EXPECT_EQ(manager.get(key), &supplied);
    RenderTarget other(0x100000, RenderTarget::ColorType, RenderMultisampling{}, false);
    // A second override for the same key replaces the first.
    manager.setOverride(key, &other);
    EXPECT_EQ(manager.get(key), &other);
    manager.removeOverride(key);
    // Removing an override that is already gone must do nothing.
    manager.removeOverride(key);
    EXPECT_NE(manager.get(key), &other);
    EXPECT_EQ(manager.get(key), manager.get(key, true));
}

// Members are destroyed in reverse order, so the textures go before the worker and the worker
// before the device it points to. Each target is set up once, which is why the tests start at
// generation 1.
struct CacheFixture {
    MockRenderDevice device;
    RenderWorker worker{&device, "Test", RenderCommandListType::DIRECT};
    RenderTarget color{0x100000, RenderTarget::ColorType, RenderMultisampling{}, false};
    RenderTarget depth{0x200000, RenderTarget::DepthType, RenderMultisampling{}, false};

    CacheFixture() {
        color.setupColor(&worker, 320, 240);
        depth.setupDepth(&worker, 320, 240);
    }
};

TEST(RenderFramebufferCache, BuildsOneFramebufferPairPerKey) {
    CacheFixture fixture;
    RenderFramebufferCache cache(&fixture.device);
    const RenderFramebufferKey both{{0x100000, 320, 2, 1}, {0x200000, 320, 2, 2}, 0};
    const RenderFramebufferKey colorOnly{{0x100000, 320, 2, 1}, {}, 0};
    const RenderFramebufferKey depthOnly{{}, {0x200000, 320, 2, 2}, 0};

    // Drops the calls made by the fixture, so the counts below start at zero.
    fixture.device.log().clear();
    RenderFramebufferEntry& entry = cache.get(both, &fixture.color, &fixture.depth);
    ASSERT_NE(entry.framebuffer, nullptr);
    ASSERT_NE(entry.readOnlyDepthFramebuffer, nullptr);
    EXPECT_EQ(entry.colorGeneration, 1u);
    EXPECT_EQ(entry.depthGeneration, 1u);
    // One framebuffer is the normal one, the other has its depth read-only. A repeated get must
    // leave the count at 2.
    EXPECT_EQ(framebufferCreations(fixture.device), 2u);
    EXPECT_EQ(&cache.get(both, &fixture.color, &fixture.depth), &entry);
    EXPECT_EQ(framebufferCreations(fixture.device), 2u);

    const RenderFramebufferEntry& colorEntry = cache.get(colorOnly, &fixture.color, nullptr);
    EXPECT_NE(colorEntry.framebuffer, nullptr);
    EXPECT_EQ(colorEntry.readOnlyDepthFramebuffer, nullptr);
    // Generation 0 stands for a missing target, as a target that was set up has at least 1.
    EXPECT_EQ(colorEntry.depthGeneration, 0u);
    const RenderFramebufferEntry& depthEntry = cache.get(depthOnly, nullptr, &fixture.depth);
    EXPECT_NE(depthEntry.readOnlyDepthFramebuffer, nullptr);
    const auto& calls = fixture.device.log().calls;
    // Looks for a framebuffer with an empty colour list. The name must start at index 9, right
    // after a nine-character prefix.
    EXPECT_NE(std::find_if(calls.begin(), calls.end(),
                           [](const std::string& call) { return call.find("createFramebuffer color=[] ") == 9; }),
              calls.end());
    // Two for both targets, one for colour only and two for depth only make 5.
    EXPECT_EQ(framebufferCreations(fixture.device), 5u);

    // An entry without targets is built once, like any other.
    const RenderFramebufferKey none{{}, {}, 3};
    cache.get(none, nullptr, nullptr);
    cache.get(none, nullptr, nullptr);
    EXPECT_EQ(framebufferCreations(fixture.device), 6u);
    EXPECT_EQ(cache.size(), 4u);
    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
}

TEST(RenderFramebufferCache, RemoveTargetDropsEveryEntryOverIt) {
    CacheFixture fixture;
    RenderTarget otherDepth(0x300000, RenderTarget::DepthType, RenderMultisampling{}, false);
    otherDepth.setupDepth(&fixture.worker, 320, 240);
    RenderFramebufferCache cache(&fixture.device);
    // The colour target of one entry is also read as the depth of another.
    cache.get({{1, 1, 2, 1}, {2, 1, 2, 2}, 0}, &fixture.color, &otherDepth);
    // Entries are dropped by target pointer and not by key: the addresses 1 to 5 in these keys
    // match none of the targets' own addresses.
    cache.get({{3, 1, 2, 1}, {1, 1, 2, 2}, 0}, nullptr, &fixture.color);
    cache.get({{4, 1, 2, 1}, {5, 1, 2, 2}, 0}, nullptr, &fixture.depth);
    // The first two entries use this target, one as colour and one as depth, so only the third is
    // left.
    cache.removeTarget(&fixture.color);
    EXPECT_EQ(cache.size(), 1u);
    cache.removeTarget(&fixture.depth);
    EXPECT_EQ(cache.size(), 0u);
}

TEST(RenderFramebufferCache, RebuildsWhenATargetWasRecreatedOrChanged) {
    CacheFixture fixture;
    RenderFramebufferCache cache(&fixture.device);
    const RenderFramebufferKey key{{0x100000, 320, 2, 1}, {0x200000, 320, 2, 2}, 0};
    // The reference is kept across the later calls, so a rebuild has to update the entry in place.
    RenderFramebufferEntry& entry = cache.get(key, &fixture.color, &fixture.depth);
    fixture.device.log().clear();

    // The target grew (its textures were recreated) and nobody removed the entry.
    ASSERT_TRUE(fixture.color.resize(&fixture.worker, 640, 480));
    cache.get(key, &fixture.color, &fixture.depth);
    EXPECT_EQ(entry.colorGeneration, 2u);
    EXPECT_EQ(framebufferCreations(fixture.device), 2u);
    // The last framebuffer created must name the new texture. A matching generation number alone
    // would not show that.
    const std::string texture = dynamic_cast<testing::MockObject&>(*fixture.color.texture).mockName();
    EXPECT_NE(fixture.device.log().calls.back().find("color=[" + texture + "]"), std::string::npos);

    // The same key asked with another target.
    RenderTarget otherColor(0x100000, RenderTarget::ColorType, RenderMultisampling{}, false);
    otherColor.setupColor(&fixture.worker, 320, 240);
    cache.get(key, &otherColor, &fixture.depth);
    EXPECT_EQ(entry.colorTarget, &otherColor);
    // Two more creations on top of the earlier 2. The key is unchanged, so the target pointer has
    // to be part of the check.
    EXPECT_EQ(framebufferCreations(fixture.device), 4u);
    cache.get(key, &otherColor, &fixture.depth);
    EXPECT_EQ(framebufferCreations(fixture.device), 4u);
}

TEST(RenderFramebufferCache, CollidingKeysKeepTheirOwnEntries) {
    CacheFixture fixture;
    RenderFramebufferCache cache(&fixture.device, collidingHash);
    const RenderFramebufferKey first{{0x100000, 320, 2, 1}, {0x200000, 320, 2, 2}, 0};
    // Differs from the first key in the last member only, and is asked for without a depth target
    // so that mixed-up entries show.
    const RenderFramebufferKey second{{0x100000, 320, 2, 1}, {0x200000, 320, 2, 2}, 1};
    RenderFramebufferEntry& a = cache.get(first, &fixture.color, &fixture.depth);
    RenderFramebufferEntry& b = cache.get(second, &fixture.color, nullptr);
    EXPECT_NE(&a, &b);
    EXPECT_EQ(a.depthTarget, &fixture.depth);
    EXPECT_EQ(b.depthTarget, nullptr);
    EXPECT_EQ(&cache.get(first, &fixture.color, &fixture.depth), &a);
    EXPECT_EQ(cache.size(), 2u);
}

} // namespace
} // namespace Vaelo
