/*
 * Hashes a key's raw bytes, padding included, with 64-bit XXH3.
 */
#include "vaelo/render_key_hash.h"

#include <xxhash.h>

namespace Vaelo {

std::uint64_t hashRenderKeyBytes(const void* bytes, std::size_t size) {
    return XXH3_64bits(bytes, size);
}

} // namespace Vaelo
