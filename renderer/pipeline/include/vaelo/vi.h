#pragma once

// The console's video interface registers, read at every screen update, and what the renderer
// derives from them: which framebuffer the VI scans out, at what size, and how often the game
// changes the picture.

#include <cstdint>

namespace Vaelo {

struct VI {
    // Bits of `status`.
    static constexpr std::uint32_t pixelTypeMask = 0x3;
    static constexpr std::uint32_t gammaEnableBit = 0x8;
    static constexpr std::uint32_t serrateBit = 0x40;

    // The fourteen register words in register order.
    std::uint32_t status = 0;
    std::uint32_t origin = 0;
    std::uint32_t width = 0;
    std::uint32_t intr = 0;
    // Bit 0: the field being scanned.
    std::uint32_t current = 0;
    std::uint32_t burst = 0;
    std::uint32_t vSync = 0;
    std::uint32_t hSync = 0;
    std::uint32_t leap = 0;
    // Start of the active video in bits 16-25, its end in bits 0-9 (vStart in half-lines).
    std::uint32_t hStart = 0;
    std::uint32_t vStart = 0;
    std::uint32_t vBurst = 0;
    // Scale factor in bits 0-11 and sub-pixel offset in bits 16-27, both 2.10 fixed point.
    std::uint32_t xScaleRegister = 0;
    std::uint32_t yScaleRegister = 0;

    struct Size {
        std::uint32_t width = 0;
        std::uint32_t height = 0;

        constexpr bool operator==(const Size&) const = default;
    };

    struct Rectangle {
        std::int32_t x = 0;
        std::int32_t y = 0;
        std::int32_t width = 0;
        std::int32_t height = 0;

        constexpr bool operator==(const Rectangle&) const = default;
    };

    // Something is scanned out: a pixel type is set and the active line starts somewhere.
    bool visible() const { return (status & pixelTypeMask) != 0 && ((hStart >> 16) & 0x3FF) != 0; }
    // The RDP pixel-size code of the pixel type: 2 for 16-bit, 3 for 32-bit, 0 for blank and
    // the reserved type.
    std::uint8_t pixelSize() const;
    std::uint32_t framebufferAddress() const;
    // False for a 16- or 32-bit picture whose origin lies fewer bytes into RDRAM than the lines
    // `framebufferAddress` steps back: no framebuffer starts before address 0, so such a VI
    // shows none.
    bool originCoversSkippedLines() const;
    // The framebuffer's width and height in pixels; (0, 0) for a register set that shows no
    // framebuffer (no columns, or an active video that ends before it starts). Callers skip
    // framebuffers of size 0.
    Size framebufferSize() const;
    // 1024 / scale factor: framebuffer pixels per output pixel; infinite for a scale of 0.
    float inverseXScale() const;
    float inverseYScale() const;
    float xOffset() const;
    float yOffset() const;
    // The power the video-interface shader raises the sampled colour to.
    float gamma() const { return (status & gammaEnableBit) != 0 ? 0.45454544f : 1.0f; }
    // The console picture's rectangle in 640 x 480 units, which the output viewport and its
    // scissor are scaled from.
    Rectangle viewRectangle() const { return {0, 0, 640, 480}; }
    Rectangle cropRectangle() const { return {0, 0, 640, 480}; }
    // The same picture geometry: a framebuffer recorded under an older register set still
    // matches when only the origin or unrelated registers changed.
    bool sameGeometry(const VI& other) const;
    bool differs(const VI& other) const { return !(*this == other); }

    constexpr bool operator==(const VI&) const = default;

private:
    std::uint32_t skippedBytes() const;
};

static_assert(sizeof(VI) == 14 * sizeof(std::uint32_t));

// The last three register sets and the last three VI counts (VI updates between two changes
// of the picture), from which the game's frame rate follows. Each history belongs to one
// thread.
struct VIHistory {
    struct Entry {
        VI vi;
        // The width framebufferSize gave for this register set.
        std::uint32_t framebufferWidth = 0;
    };

    Entry entries[3];
    std::uint32_t viCounts[3] = {};
    // The newest entry and the newest count.
    std::uint32_t entryIndex = 0;
    std::uint32_t countIndex = 0;

    void pushVI(const VI& vi, std::uint32_t framebufferWidth);
    const Entry& latest() const { return entries[entryIndex]; }
    void pushVICount(std::uint32_t count);
    // 60 / the count when the last three counts agree, in frames per second; 0 when they do not
    // or nothing was counted.
    std::uint32_t frameRate() const;
};

} // namespace Vaelo
