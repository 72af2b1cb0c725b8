#include "vaelo/tmem_hash.h"

#include <cstring>

// The streaming state lives on the stack rather than the heap.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

namespace Vaelo {

namespace {

// Gathers the stream into a buffer and hashes it in one call, which is what nearly every texture
// needs (its texels, palette entries and description fit); a longer stream moves on to the
// streaming state, whose digest equals the one-shot hash of the same bytes.
class XXH3Feeder {
public:
    void operator()(const std::uint8_t* bytes, std::size_t count) {
        if (buffered_ + count > sizeof(buffer_)) {
            if (!streaming_) {
                XXH3_INITSTATE(&state_);
                XXH3_64bits_reset(&state_);
                streaming_ = true;
            }
            XXH3_64bits_update(&state_, buffer_, buffered_);
            buffered_ = 0;
            if (count > sizeof(buffer_)) {
                XXH3_64bits_update(&state_, bytes, count);
                return;
            }
        }
        if (count >= 32) {
            copyLong(buffer_ + buffered_, bytes, count);
        } else {
            std::memcpy(buffer_ + buffered_, bytes, count);
        }
        buffered_ += count;
    }

    std::uint64_t digest() {
        if (!streaming_) {
            return XXH3_64bits(buffer_, buffered_);
        }
        XXH3_64bits_update(&state_, buffer_, buffered_);
        return XXH3_64bits_digest(&state_);
    }

private:
    // Out of line, so that the copy is the library's: inlined into the palette's span loop, GCC
    // copies the runs of whole entries (sizes it knows are multiples of 8) with rep movsq, whose
    // start-up outweighs a run of a few entries.
    [[gnu::noinline]] static void copyLong(std::uint8_t* to, const std::uint8_t* from, std::size_t count) {
        std::memcpy(to, from, count);
    }

    // Room for a whole TMEM of texels, a full palette and the description.
    std::uint8_t buffer_[8192];
    std::size_t buffered_ = 0;
    bool streaming_ = false;
    XXH3_state_t state_;
};

} // namespace

std::uint64_t computeTMEMHash(std::span<const std::uint8_t, TMEMHashBytes> tmem, const TileDescriptor& tile,
                              std::uint32_t width, std::uint32_t height, std::uint32_t tlut, std::uint32_t version) {
    XXH3Feeder feeder;
    feedTMEMHash(feeder, tmem, tile, width, height, tlut, version);
    return feeder.digest();
}

} // namespace Vaelo
