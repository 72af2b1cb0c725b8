#pragma once

// Hashing of the render-target and framebuffer-cache keys: XXH3-64 (seed 0) of the key's raw
// bytes. The maps compare whole keys, so two keys that collide still keep two entries; the hash
// function can be replaced to show that.

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace Vaelo {

using RenderKeyHashFunction = std::uint64_t (*)(const void* bytes, std::size_t size);

// XXH3-64 with seed 0 and the default secret.
std::uint64_t hashRenderKeyBytes(const void* bytes, std::size_t size);

template <typename Key> struct RenderKeyHash {
    static_assert(std::has_unique_object_representations_v<Key>, "keys are hashed as raw bytes, without padding");

    RenderKeyHashFunction function = hashRenderKeyBytes;

    std::size_t operator()(const Key& key) const { return static_cast<std::size_t>(function(&key, sizeof(Key))); }
};

} // namespace Vaelo
