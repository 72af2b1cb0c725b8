/*
 * Handles display-list commands of the N64's S2DEX microcodes: backgrounds drawn as textured
 * rectangles, object texture loads, and variants of the move-word and texture-rectangle commands.
 * A background handler fetches its record from RDRAM and rejects sizes the arithmetic cannot take.
 * It then draws the image as one whole texture if the fast path is on and finds one, or else as
 * strips that fit in TMEM. Background loads go through tile 7 and their rectangles sample tile 0.
 * Object loads keep their record buffer and status words in the RSP, so the effect of one command
 * depends on those before it.
 */
#include "vaelo/s2dex_commands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "rsp_memory.h"
#include "vaelo/f3d_commands.h"
#include "vaelo/f3dex2_commands.h"
#include "vaelo/interpreter.h"
#include "vaelo/rdp.h"
#include "vaelo/rdp_commands.h"
#include "vaelo/rsp.h"
#include "vaelo/state.h"
#include "vaelo/user_configuration.h"

namespace Vaelo {

namespace {

using rsp_memory::byteAt;
using rsp_memory::halfAt;
using rsp_memory::wordAt;

// G_MOVEWORD index of the fog factors, which the 2D microcodes do not keep.
constexpr std::uint32_t moveWordFog = 8;

// The cast makes a half with its top bit set read as 32768 or more instead of as a negative
// number; sizes and scales need this.
std::uint16_t unsignedHalfAt(const std::uint8_t* block, std::uint32_t offset) {
    return static_cast<std::uint16_t>(halfAt(block, offset));
}

const EnhancementConfiguration* enhancements(const State* state) {
    return state->setupInfo.enhancementConfig;
}

bool framebufferFastPath(const State* state) {
    // A missing configuration counts as the option being off.
    const EnhancementConfiguration* config = enhancements(state);
    return config != nullptr && config->s2dexFramebufferFastPath;
}

bool fixBilerpMismatch(const State* state) {
    const EnhancementConfiguration* config = enhancements(state);
    return config != nullptr && config->s2dexFixBilerpMismatch;
}

// The record at the segmented address, or null (with the State's warning) when it does not lie
// inside RDRAM.
const std::uint8_t* readRecord(State* state, std::uint32_t segmented, std::uint32_t size, const char* use) {
    const std::uint32_t physical = state->rsp->fromSegmentedMasked(segmented);
    const std::uint8_t* record = state->fromRDRAM(physical, size);
    if (record == nullptr) {
        state->warnOutsideRDRAM(use, physical, size);
    }
    return record;
}

void reportDegenerate(State* state, std::uint32_t segmented, const char* why) {
    RSP& rsp = *state->rsp;
    // The RSP remembers the display list count of the last report, so one list prints at most one
    // warning however many of its backgrounds are rejected.
    if (rsp.degenerateBackgroundReportedList == state->displayListCount) {
        return;
    }
    rsp.degenerateBackgroundReportedList = state->displayListCount;
    std::fprintf(stderr, "[WARN] Display list 0x%08X: the background record at 0x%08X is not drawn: %s.\n",
                 state->displayListAddress, segmented, why);
}

// What every background needs before its arithmetic can run: a known texel size and at least
// one whole texel in each direction (the image sizes are u10.2).
const char* backgroundFault(const BackgroundRecord& bg) {
    // Sizes 0 to 3 stand for 4, 8, 16 and 32 bits. The strip arithmetic shifts by this value, so a
    // larger one must not get through.
    if (bg.imageSiz > 3) {
        return "the texel size is not 4, 8, 16 or 32 bits";
    }
    // In u10.2 the value 4 is one texel and 3 is only three quarters. Passing this check means
    // imageH >> 2 is at least 1 and the wrap divisors are not zero.
    if (bg.imageW < 4 || bg.imageH < 4) {
        return "the image is less than one texel wide or high";
    }
    return nullptr;
}

// The replacement texture's hash is the group's identity: only compared, never followed.
const void* groupOwner(std::uint64_t texture) {
    return reinterpret_cast<const void*>(static_cast<std::uintptr_t>(texture));
}

// The whole image from one texture: a replacement found by the hash of its RDRAM, or a copy of
// the framebuffer it was drawn into. Opens the call group and sets tile 0's texture; false when
// neither is there.
bool fastPathTexture(State* state, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt,
                     std::uint8_t a, std::uint8_t b, std::uint16_t c, std::uint16_t d) {
    RDP& rdp = *state->rdp;
    std::uint64_t hash = 0;
    std::uint64_t texture = 0;
    // A hash found for the region wins; the framebuffer is considered only when there is none. In
    // that case texture stays 0 and the group has no owner.
    if (rdp.hashLoadRegion(7, uls, ult, lrs, lrt, a, b, c, d, &hash)) {
        texture = hash;
    } else if (!rdp.canCopyLoadFromFramebuffer(7, uls, ult, lrs, lrt)) {
        return false;
    }
    // From here on the caller has to clear tile 0's texture and end the call group once its
    // rectangle is drawn. A false return has opened nothing.
    state->beginCallGroup(texture != 0 ? groupOwner(texture) : nullptr);
    rdp.setTileTexture(0, texture);
    return true;
}

// The scaled background's strips: the console microcode's strip walk, in 64-bit integers so that
// no record can overflow it (real records stay far inside 32 bits, where the two agree).
class ScaledBackground {
public:
    ScaledBackground(State* state, const BackgroundRecord& bg) : state(*state), rdp(*state->rdp), bg(bg) {}

    void draw(std::uint32_t segmented);

private:
    // Loads `rows` rows from `address` into TMEM at `tmem`, `length` 64-bit words a row.
    void load(std::int64_t rows, std::int64_t address, std::int64_t lineWords, std::int64_t tmem, std::int64_t length,
              bool setTile);
    void loadStrip(std::int64_t rows);
    // Steps over `rows` rows of the image, wrapping at its bottom edge.
    void skipRows(std::int64_t rows);
    void rectangle(std::int64_t row, std::int64_t height, std::int64_t t);

    State& state;
    RDP& rdp;
    // Held by reference, so the record must outlive this object.
    const BackgroundRecord& bg;
    // Texture steps per screen pixel with 10 fraction bits: 1024 is one texel per pixel, 512
    // doubles the image's size.
    std::int64_t sW = 0;
    std::int64_t sH = 0;
    // 1 when the filter needs an extra row and column, otherwise 0.
    std::int64_t b = 0;
    // 1 when the drawn span runs past the image's right edge, otherwise 0. It is used as a row
    // count too.
    std::int64_t wrapX = 0;
    std::uint8_t loadSize = 2;
    // Length of one TMEM row in 64-bit words.
    std::int64_t line = 0;
    std::int64_t base = 0;
    std::int64_t rowBytes = 0;
    std::int64_t xBytes = 0;
    std::int64_t imageRows = 0;
    // RDRAM address of the next row to load, already moved right by xBytes.
    std::int64_t rowAddr = 0;
    // Rows from rowAddr's row to the image's bottom edge, counting that row.
    std::int64_t rowsLeft = 0;
    // Left and right screen edges in quarter pixels, unlike the rows given to rectangle(), which
    // are whole pixels.
    std::int64_t ulx = 0;
    std::int64_t lrx = 0;
    std::int64_t sStart = 0;
};

// An address `rowBytes` before `address` within the 16 MiB that `base`'s top byte names.
std::int64_t rowBefore(std::int64_t address, std::int64_t rowBytes, std::int64_t base) {
    // The mask keeps a borrow out of the top byte: with a base of 0x01000000 and rows of 0x280
    // bytes, the row before the base is 0x01FFFD80.
    return ((address - rowBytes) & 0xFFFFFF) | (base & 0xFF000000);
}

void ScaledBackground::load(std::int64_t rows, std::int64_t address, std::int64_t lineWords, std::int64_t tmem,
                            std::int64_t length, bool setTile) {
    // Without setTile the load goes wherever tile 7 already points, which must be the start of
    // TMEM.
    if (setTile) {
        rdp.setTile(7, 0, loadSize, static_cast<std::uint16_t>(lineWords), static_cast<std::uint16_t>(tmem), 0, 0, 0, 0,
                    0, 0, 0);
    }
    rdp.setTextureImage(0, loadSize, static_cast<std::uint16_t>(rowBytes / 2), static_cast<std::uint32_t>(address));
    const std::int64_t lrt = loadSize == 3 ? 0 : rows * 4 - 1;
    // The right edge is in quarter texels and names the first 16-bit texel of the last word: 21
    // words give 320, which is texel 80.
    rdp.loadTile(7, 0, 0, static_cast<std::uint16_t>(length * 16 - 16), static_cast<std::uint16_t>(lrt));
}

void ScaledBackground::loadStrip(std::int64_t r) {
    // The strip loads b rows more than it steps over, so the next strip starts by loading the row
    // this one needed only for filtering.
    const std::int64_t t = r + b;
    // Rows that can be read straight from memory. A row that runs past the right edge continues
    // into the next row's start, so with wrapX the image's last row would read beyond the image
    // and is left out here.
    const std::int64_t d = rowsLeft - wrapX;
    if (d >= t) {
        load(t, rowAddr, line, 0, line, false);
        rowAddr += r * rowBytes;
        rowsLeft -= r;
        return;
    }
    // The strip crosses the image's bottom edge: the rows after it come from the image's top.
    const std::int64_t top = base + xBytes;
    const std::int64_t e = t - rowsLeft;
    if (e > 0) {
        // The RDP swaps the 32-bit halves of each word on the odd rows of a load, so a load has to
        // start on an even TMEM row. With rowsLeft 3 and 3 rows to take from the top, it loads 4
        // rows at TMEM row 2, beginning one row early. The surplus row is overwritten by the loads
        // below, which is why they come later.
        if ((rowsLeft & 1) != 0) {
            load(e + 1, rowBefore(top, rowBytes, base), line, line * (rowsLeft - 1), line, true);
        } else {
            load(e, top, line, line * rowsLeft, line, true);
        }
    }
    if (wrapX == 1) {
        // The row's texels past the image's right edge come from its left edge.
        const bool odd = (d & 1) != 0;
        // An odd d again starts one row early and loads two rows, to keep the halves in order: d =
        // 3 loads rows 2 and 3, and the final load then rewrites row 2.
        const std::int64_t m = odd ? d - 1 : d;
        const std::int64_t k = (d & 1) + 1;
        // Words from the first texel to the image's right edge. The last row takes these from its
        // own end and the other line - a words from the image's start.
        const std::int64_t a = (rowBytes - xBytes) >> 3;
        load(k, odd ? rowBefore(base, rowBytes, base) : base, line, a + line * m, line - a, true);
        const std::int64_t right = rowAddr + d * rowBytes;
        load(k, odd ? right - rowBytes : right, line, line * m, a, true);
    }
    // Both branches leave tile 7 at the start of TMEM, since the next strip that does not wrap
    // loads without setting the tile. With d at 0 there is nothing to load, but the tile must
    // still be put back.
    if (d < 1) {
        rdp.setTile(7, 0, loadSize, static_cast<std::uint16_t>(line), 0, 0, 0, 0, 0, 0, 0, 0);
    } else {
        load(d, rowAddr, line, 0, line, true);
    }
    const std::int64_t before = rowsLeft;
    rowsLeft -= r;
    if (rowsLeft <= 0) {
        // The strip went r - before rows into the image's top, so the walk resumes there: stepping
        // 6 rows with 3 left resumes at row 3, with imageRows - 3 rows left.
        rowsLeft = imageRows - (r - before);
        rowAddr = base + xBytes + (r - before) * rowBytes;
    } else {
        rowAddr += r * rowBytes;
    }
}

void ScaledBackground::skipRows(std::int64_t rows) {
    // Nothing is loaded. With 2 rows left, skipping 5 gives -3, so the address becomes row 3 from
    // the top and imageRows - 3 rows are left.
    rowsLeft -= rows;
    if (rowsLeft <= 0) {
        rowAddr = base + xBytes - rowsLeft * rowBytes;
        rowsLeft += imageRows;
    } else {
        rowAddr += rows * rowBytes;
    }
}

void ScaledBackground::rectangle(std::int64_t row, std::int64_t height, std::int64_t t) {
    rdp.textureRect(static_cast<std::int32_t>(ulx), static_cast<std::int32_t>(row * 4), static_cast<std::int32_t>(lrx),
                    static_cast<std::int32_t>((row + height) * 4), 0, static_cast<std::int16_t>(sStart),
                    static_cast<std::int16_t>(t), static_cast<std::int16_t>(sW), static_cast<std::int16_t>(sH), false);
}

// Clips the frame, finds the first texel and the strip it lies in, then tries the fast path and
// otherwise walks the strips down the screen. The early returns come before tile or image state is
// changed. The fields set here are what loadStrip, skipRows and rectangle work from, so those must
// not run earlier.
void ScaledBackground::draw(std::uint32_t segmented) {
    using I = std::int64_t;
    const auto s16 = [](I value) { return static_cast<I>(static_cast<std::int16_t>(value)); };
    // A scale of 0 is raised to 1 because both scales are divisors below.
    sW = std::max<I>(bg.tmemWOrScaleW, 1);
    sH = std::max<I>(bg.tmemHOrScaleH, 1);
    const FixedRect& scissor = rdp.scissor();
    const I imageW = bg.imageW;
    const I imageH = bg.imageH;
    const I frameW = bg.frameW;
    const I frameH = bg.frameH;
    const I frameY = bg.frameY;
    const bool flip = (bg.imageFlip & 1) != 0;

    // The frame as far as the scaled image covers it, clipped to the scissor.
    const I scaledW = ((imageW * 1024 / sW) - 1) & ~I{3};
    const I scaledH = ((imageH * 1024 / sH) - 1) & ~I{3};
    const I excessW = std::max<I>(frameW - scaledW, 0);
    // A mirrored image keeps to the right side of a frame that is wider than it, so the unused
    // width moves the left edge.
    const I fx = bg.frameX + (flip ? excessW : 0);
    const I leftClip = std::max<I>(scissor.ulx - fx, 0);
    const I rightClip = std::max<I>((frameW - excessW) + fx - scissor.lrx, 0);
    const I drawW = frameW - excessW - leftClip - rightClip;
    const I visibleH = frameH - std::max<I>(frameH - scaledH, 0);
    const I topClip = std::max<I>(scissor.uly - frameY, 0);
    const I bottomClip = std::max<I>(frameY + visibleH - scissor.lry, 0);
    const I drawH = visibleH - topClip - bottomClip;
    if (s16(drawW) <= 0 || s16(drawH) <= 0) {
        return;
    }

    // A bilinear filter reads one row and column more.
    const bool bilerp = (state.rsp->objectRenderMode & 0x8) != 0;
    // The record's render mode alone decides unless the mismatch fix is on; then the RDP's own
    // filter bits must also say bilinear.
    b = bilerp && ((rdp.otherModeH & 0x3000) == 0x2000 || !fixBilerpMismatch(&state)) ? 1 : 0;

    // The first texel, wrapped into the image (the microcode compares x in 16 bits).
    const I wrapWidth = imageW * 8;
    // Texture coordinates have 5 fraction bits, hence the factor 8 from u10.2. An image 1024
    // texels wide gives 32768, which is negative in 16 bits and is refused; zero would break the
    // division below.
    const I wrapWidth16 = s16(wrapWidth);
    if (wrapWidth16 <= 0) {
        reportDegenerate(&state, segmented, "the image is wider than the microcode can wrap");
        return;
    }
    // The scale has 10 fraction bits and the clip 2, so shifting by 7 leaves 5: 10 clipped pixels
    // (40) at scale 512 skip 160, or 5 texels. Mirrored, the left screen edge shows the far end of
    // the span, so the right clip counts.
    I x = bg.imageX + ((sW * (flip ? rightClip : leftClip)) >> 7);
    I y = bg.imageY + ((topClip * sH) >> 7);
    I yOrig = bg.imageYorig;
    // As many subtractions as the microcode's loop makes, in one step.
    if (s16(x) >= wrapWidth16) {
        // Rows follow each other in memory, so passing the right edge once means moving one row
        // down, which is 32 in y. With a width of 10240, x = 10300 becomes 60. yOrig moves along
        // to keep its distance from y.
        const I wraps = (s16(x) - wrapWidth16) / wrapWidth16 + 1;
        x -= wraps * wrapWidth;
        y += 32 * wraps;
        yOrig += 32 * wraps;
    }
    const I wrapHeight = imageH * 8;
    if (y >= wrapHeight) {
        const I wraps = (y - wrapHeight) / wrapHeight + 1;
        y -= wraps * wrapHeight;
        yOrig -= wraps * wrapHeight;
    }

    ulx = fx + leftClip;
    const I uly = frameY + topClip;
    lrx = ulx + drawW;
    // Distance in S across the drawn width: 1276 quarter pixels at scale 1024 give 10208, or 319
    // texels.
    const I spanS = ((sW * drawW) & 0x7FFFFF) >> 7;
    wrapX = x + spanS + 32 * b >= wrapWidth ? 1 : 0;

    // How many rows of the image one TMEM strip holds.
    const I texelsPerWord = I{512} >> bg.imageSiz;
    I width = 10240;
    I capacity = 0x1E0;
    if (bg.imageSiz != 3) {
        width = std::min<I>(frameW * sW / 128 + 32 * b, wrapWidth);
        // Color-indexed textures get only half of TMEM's 512 words, because the palette takes the
        // other half.
        capacity = bg.imageFmt == 2 ? 256 : 512;
    }
    // Rounds up and adds a word, since the first texel may lie in the middle of one. For 320
    // texels of 16 bits this gives 81 words, so TMEM holds 512 / 81 = 6 rows, or 5 when filtering
    // takes one.
    line = (width + texelsPerWord - 1) / texelsPerWord + 1;
    const I rowsPerStrip = capacity / line - b;
    if (rowsPerStrip < 1) {
        reportDegenerate(&state, segmented, "a row of the image is wider than TMEM holds");
        return;
    }
    // Screen rows that one strip covers, times 1024: 6 image rows at scale 1024 give 6144, while
    // at scale 8192 they give 768, less than one screen row.
    const I stripStep = (rowsPerStrip << 20) / sH;

    // The strip and row the first screen row samples.
    const I d = (y - yOrig) * 32;
    // Times 1024: the row position in 10-bit fractions (negative above the wrap row).
    I pos = ((d - (d < 0 ? sH - 1 : 0)) / sH) * 1024;
    const I stripIndex = pos >= 0 ? pos / stripStep : -((-pos + stripStep - 1) / stripStep);
    pos -= (stripIndex * stripStep) & ~I{0x3FF};
    const I q = (pos >> 10) * sH;
    const I tFrac = (q >> 5) & 31;
    const I rowOffset = q >> 10;

    base = state.rsp->fromSegmented(bg.imagePtr);
    rowBytes = (wrapWidth / texelsPerWord) << 3;
    // The address can only move by whole words; the rest goes into sStart. For 16-bit texels x =
    // 200 gives 8 bytes and an sStart of 72.
    xBytes = (x / texelsPerWord) << 3;
    imageRows = imageH >> 2;
    I firstRow = s16(yOrig >> 5) + stripIndex * rowsPerStrip + rowOffset;
    if (firstRow < 0) {
        firstRow += imageRows;
    } else if (firstRow >= imageRows) {
        firstRow -= imageRows;
    }
    rowAddr = base + xBytes + firstRow * rowBytes;
    sStart = x & (texelsPerWord - 1);
    if (flip) {
        // S now runs from -(spanS + sStart) up to -sStart, covering the same distances from last
        // to first.
        sStart = -(spanS + sStart);
    }

    loadSize = bg.imageSiz == 3 ? 3 : 2;
    // Points tile 7 at the start of TMEM, which load() relies on when it is told not to set the
    // tile.
    rdp.setTile(7, 0, loadSize, static_cast<std::uint16_t>(line), 0, 0, 0, 0, 0, 0, 0, 0);
    rdp.setTile(0, bg.imageFmt, bg.imageSiz, static_cast<std::uint16_t>(line), 0,
                static_cast<std::uint8_t>(bg.imagePal), 1, 1, 15, 15, 0, 0);

    if (framebufferFastPath(&state)) {
        rdp.setTextureImage(0, loadSize, static_cast<std::uint16_t>(rowBytes / 2), static_cast<std::uint32_t>(rowAddr));
        const auto uls = static_cast<std::uint16_t>(sStart);
        const auto ult = static_cast<std::uint16_t>(tFrac);
        const auto lrs = static_cast<std::uint16_t>(imageW + sStart);
        const auto lrt = static_cast<std::uint16_t>(imageH + tFrac);
        rdp.setTileSize(0, uls, ult, lrs, lrt);
        if (fastPathTexture(&state, uls, ult, lrs, lrt, bg.imageSiz, bg.imageFmt, bg.imageLoad, bg.imagePal)) {
            rdp.loadTile(7, uls, ult, lrs, lrt);
            const I top = uly & ~I{3};
            rdp.textureRect(static_cast<std::int32_t>(ulx), static_cast<std::int32_t>(top),
                            static_cast<std::int32_t>(lrx), static_cast<std::int32_t>(top + drawH), 0,
                            static_cast<std::int16_t>(sStart), static_cast<std::int16_t>(tFrac),
                            static_cast<std::int16_t>(sW), static_cast<std::int16_t>(sH), false);
            rdp.clearTileTexture(0);
            state.endCallGroup();
            return;
        }
    }

    // Puts tile 0's size back to zero, since a failed fast path attempt has already changed it.
    rdp.setTileSize(0, 0, 0, 0, 0);
    rowsLeft = imageRows - firstRow;
    // Less than 4 quarter pixels is no whole screen row, so no strip is loaded.
    if (drawH >= 4) {
        I u = drawH >> 2;
        I row = uly >> 2;
        const I firstFraction = (stripIndex * stripStep) & 0x3FF;
        // What is left of the first strip below the starting row. In the example above it is 6144
        // - 4096 = 2048: 2 screen rows, matching the 6 - 4 = 2 image rows left to load.
        I acc = firstFraction + stripStep - pos;
        I first = acc >> 10;
        I rows = rowsPerStrip - rowOffset;
        bool done = false;
        if (first >= 1) {
            // Negative when the strip reaches below the frame. The load is then shortened and the
            // rectangle cut to the u rows that remain.
            const I left = u - first;
            if (left < 0) {
                rows = std::min<I>(rowsPerStrip, rows + ((left * sH) >> 10) + 1);
                first = u;
            }
            loadStrip(rows);
            rectangle(row, first, tFrac);
            done = left <= 0;
            // Only the fraction carries over, so strips that cover no whole number of screen rows
            // do not drift apart.
            acc = (firstFraction + stripStep) & 0x3FF;
            row += first;
            u = left;
        } else {
            // The strip is too small on screen to fill a row. It is stepped over without a load,
            // but the image position must still advance.
            skipRows(rows);
            done = u == 0;
        }
        // Each pass either draws a strip, covering at least one screen row, or adds the strip
        // step (at least 16 for any scale) to the accumulator until a row is due: the walk ends
        // within this many passes.
        const I passes = u * (1024 / std::max<I>(stripStep, 1) + 2) + 2;
        for (I pass = 0; !done && pass < passes; pass++) {
            // With a step of 768 and 768 carried over, the sum is 1536: one screen row is drawn
            // and 512 is kept for the next strip.
            acc += stripStep;
            I n = acc >> 10;
            I left = u;
            if (n >= 1) {
                left = u - n;
                rows = rowsPerStrip;
                if (left < 0) {
                    // Loads just the image rows the last rectangle needs, plus one for rounding: 6
                    // rows a strip with 4 screen rows left at scale 1024 give -2 + 6 + 1 = 5.
                    rows = std::min<I>(rowsPerStrip, ((left * sH) >> 10) + rowsPerStrip + 1);
                    n = u;
                }
                loadStrip(rows);
                // T starts at 0 because a later strip begins on its own first row; only the first
                // one can start partway through a texel.
                rectangle(row, n, 0);
                acc &= 0x3FF;
            } else {
                skipRows(rowsPerStrip);
                n = 0;
            }
            if (left < 1) {
                done = true;
            } else {
                row += n;
                u = left;
            }
        }
    }
    state.endCallGroup();
}

} // namespace

// Reads 32 bytes, and 4 more when scaled, so the caller must have checked that many. The frame
// position is signed because a frame may start left of or above the screen. For the copy form
// imageYorig keeps its default.
BackgroundRecord readBackgroundRecord(const std::uint8_t* block, bool scaled) {
    BackgroundRecord bg;
    bg.imageX = unsignedHalfAt(block, 0);
    bg.imageW = unsignedHalfAt(block, 2);
    bg.frameX = halfAt(block, 4);
    bg.frameW = unsignedHalfAt(block, 6);
    bg.imageY = unsignedHalfAt(block, 8);
    bg.imageH = unsignedHalfAt(block, 10);
    bg.frameY = halfAt(block, 12);
    bg.frameH = unsignedHalfAt(block, 14);
    bg.imagePtr = wordAt(block, 16);
    bg.imageLoad = unsignedHalfAt(block, 20);
    bg.imageFmt = byteAt(block, 22);
    bg.imageSiz = byteAt(block, 23);
    bg.imagePal = unsignedHalfAt(block, 24);
    bg.imageFlip = unsignedHalfAt(block, 26);
    bg.tmemWOrScaleW = unsignedHalfAt(block, 28);
    bg.tmemHOrScaleH = unsignedHalfAt(block, 30);
    if (scaled) {
        bg.imageYorig = static_cast<std::int32_t>(wordAt(block, 32));
    }
    return bg;
}

// Needs 24 readable bytes at block.
ObjectTextureRecord readObjectTextureRecord(const std::uint8_t* block) {
    ObjectTextureRecord record;
    record.type = wordAt(block, 0);
    record.image = wordAt(block, 4);
    record.tmem = unsignedHalfAt(block, 8);
    record.tsize = unsignedHalfAt(block, 10);
    record.tline = unsignedHalfAt(block, 12);
    record.sid = unsignedHalfAt(block, 14);
    record.flag = wordAt(block, 16);
    record.mask = wordAt(block, 20);
    return record;
}

void gbiObjectRenderMode(State* state, DisplayList** command) {
    state->rsp->setObjectRenderMode((*command)->w1);
}

void gbiMoveWordS2DEX(State* state, DisplayList** command) {
    // The two handlers differ in where the index sits, the low byte here and bit 16 up in the
    // S2DEX2 form. Fog writes are dropped and other indices go to the shared handler.
    if ((*command)->p0(0, 8) != moveWordFog) {
        gbiMoveWordF3D(state, command);
    }
}

void gbiMoveWordS2DEX2(State* state, DisplayList** command) {
    if ((*command)->p0(16, 8) != moveWordFog) {
        gbiMoveWordF3DEX2(state, command);
    }
}

namespace {

void textureRectangleBefore(State* state, DisplayList** command, std::uint8_t rdpHalf1Byte) {
    // The next command decides whether a rectangle is drawn, so the interpreter is asked whether
    // it can be read before it is touched.
    if (Interpreter* interpreter = interpreterOf(state);
        interpreter != nullptr && !interpreter->canReadFollowing(command, 1)) {
        return;
    }
    // Unless the expected half-word command comes next, nothing is drawn.
    if ((*command)[1].command() == rdpHalf1Byte) {
        gbiTextureRectangle(state, command);
    }
}

} // namespace

void gbiTextureRectangleS2DEX(State* state, DisplayList** command) {
    textureRectangleBefore(state, command, 0xB4);
}

void gbiTextureRectangleS2DEX2(State* state, DisplayList** command) {
    textureRectangleBefore(state, command, 0xE1);
}

void gbiObjectLoadTexture(State* state, DisplayList** command) {
    const DisplayList& c = **command;
    RSP& rsp = *state->rsp;
    RDP& rdp = *state->rdp;
    // The microcode fetches the data 8-byte aligned, direct addresses too.
    const std::uint32_t physical = rsp.fromSegmentedMasked(c.w1) & 0xFFFFF8;
    // The low byte holds the length less one: 0x17 means 24 bytes, while 0xFF wraps to 0 and
    // copies nothing. The record is then whatever the buffer still holds, and a short copy
    // likewise leaves the older tail in place.
    const std::uint32_t length = (c.w0 + 1) & 0xFF;
    if (length != 0) {
        const std::uint8_t* data = state->fromRDRAM(physical, length);
        if (data == nullptr) {
            state->warnOutsideRDRAM("object texture record", physical, length);
            return;
        }
        std::memcpy(rsp.objectBuffer, data, length);
    }

    const ObjectTextureRecord record = readObjectTextureRecord(rsp.objectBuffer);
    // sid is a byte offset into 32-bit status words, so 8 means slot 2. A slot out of range skips
    // the check and the texture is loaded regardless.
    const std::uint32_t slot = record.sid >> 2;
    if (slot < RSP::objectLoadStatusCount) {
        std::uint32_t& status = rsp.objectLoadStatus[slot];
        // The texture counts as already loaded when the masked status equals the flag. A flag with
        // bits outside its mask can never match, so it loads each time.
        if (record.flag == (record.mask & status)) {
            return;
        }
        // Only the masked bits change: status 0x1234 with mask 0xFF and flag 0x56 becomes 0x1256.
        status = (record.flag & record.mask) | (status & ~record.mask);
    }
    rsp.objectLoadFlag = RSP::objectLoadFlagLoaded;

    const std::uint32_t width = std::uint32_t{record.tsize} + 1;
    rdp.setTextureImage(0, 2, static_cast<std::uint16_t>(width), rsp.fromSegmented(record.image));
    // The G_SETTILE word the microcode builds: format and size from the type, the line from the
    // texture width under the type's line mask (a signed byte, so 0xFF keeps every bit).
    const auto lineMask =
        static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(record.type >> 16)));
    // Shifting the width by 7 puts width / 4 into the line field at bit 9, so 80 texels of 16 bits
    // make 20 words. A mask byte of 0xFC drops the width's low two bits, which would otherwise
    // land in the top bits of tmem.
    const std::uint32_t e = record.tmem | ((record.type << 8) & 0xFF0000) | ((width & lineMask) << 7);
    rdp.setTile(7, static_cast<std::uint8_t>((e >> 21) & 7), static_cast<std::uint8_t>((e >> 19) & 3),
                static_cast<std::uint16_t>((e >> 9) & 0x1FF), static_cast<std::uint16_t>(e & 0x1FF), 0, 0, 0, 0, 0, 0,
                0);
    // Packs both load arguments into one word. tsize ends up times 4 in the upper half, so 79
    // gives 316. The low 12 bits of tline are the last row for a tile load and the dxt for a block
    // load; a palette load ignores them.
    const std::uint32_t m = ((std::uint32_t{record.tsize} << 14) & 0xFFC000) | record.tline;
    const auto high = static_cast<std::uint16_t>((m >> 12) & 0xFFF);
    const auto low = static_cast<std::uint16_t>(m & 0xFFF);
    switch (record.type & 0x3F) {
    case ObjectTextureRecord::loadTLUT:
        rdp.loadTLUT(7, 0, 0, high, 0);
        break;
    case ObjectTextureRecord::loadBlock:
        rdp.loadBlock(7, 0, 0, high, low);
        break;
    case ObjectTextureRecord::loadTile:
        rdp.loadTile(7, 0, 0, high, low);
        break;
    default:
        break;
    }
}

void gbiBackgroundCopy(State* state, DisplayList** command) {
    const std::uint32_t segmented = (*command)->w1;
    const std::uint8_t* block = readRecord(state, segmented, BackgroundRecord::copySize, "background record");
    if (block == nullptr) {
        return;
    }
    const BackgroundRecord bg = readBackgroundRecord(block, false);
    if (const char* fault = backgroundFault(bg)) {
        reportDegenerate(state, segmented, fault);
        return;
    }
    RSP& rsp = *state->rsp;
    RDP& rdp = *state->rdp;
    rdp.setTextureImage(bg.imageFmt, bg.imageSiz, static_cast<std::uint16_t>(bg.imageW / 4),
                        rsp.fromSegmented(bg.imagePtr));
    const auto line = static_cast<std::uint16_t>(bg.imageW >> (bg.imageSiz == 3 ? 4 : bg.imageSiz + 2));
    const auto palette = static_cast<std::uint8_t>(bg.imagePal);
    // Tile 7 is for loading and tile 0 for drawing, and both describe the same texels at the start
    // of TMEM.
    for (const std::uint8_t tile : {std::uint8_t{7}, std::uint8_t{0}}) {
        rdp.setTile(tile, bg.imageFmt, bg.imageSiz, line, 0, palette, 0, 0, 0, 0, 0, 0);
    }

    const std::int32_t frameX = bg.frameX;
    const std::int32_t frameY = bg.frameY;
    // Rectangles in copy mode include their right and bottom edges, so the last pixel is named: a
    // frame of 1280 at 0 ends at 1276, pixel 319.
    const std::int32_t frameRight = frameX + bg.frameW - 4;
    const auto lastS = static_cast<std::uint16_t>(bg.imageW - 4);
    // Copy mode writes four pixels a cycle, so S advances by 4.0 in 10-bit fractions while T
    // advances by 1.0 a row.
    constexpr std::int16_t copyStepS = 4096;
    constexpr std::int16_t copyStepT = 1024;
    if (framebufferFastPath(state)) {
        const auto lastT = static_cast<std::uint16_t>(bg.imageH - 4);
        if (fastPathTexture(state, 0, 0, lastS, lastT, bg.imageFmt, bg.imageSiz, bg.imageLoad, bg.imagePal)) {
            rdp.setTileSize(0, 0, 0, lastS, lastT);
            rdp.loadTile(7, 0, 0, lastS, lastT);
            rdp.textureRect(frameX, frameY, frameRight, frameY + bg.frameH - 4, 0, 0, 0, copyStepS, copyStepT, false);
            rdp.clearTileTexture(0);
            state->endCallGroup();
            return;
        }
    }

    // Strips as high as TMEM holds rows; palette textures share TMEM with their palette.
    const std::int32_t h = bg.imageFmt == 2 ? bg.tmemHOrScaleH / 2 : bg.tmemHOrScaleH;
    // Heights are in quarter rows, so 4 is the smallest usable strip. The check also keeps zero
    // out of the division below.
    if (h < 4) {
        reportDegenerate(state, segmented, "a strip is less than one row high");
        return;
    }
    const std::int32_t strips = bg.imageH / h;
    // One tile size serves all strips, because each is loaded to the same place in TMEM and drawn
    // from T 0.
    rdp.setTileSize(0, 0, 0, lastS, static_cast<std::uint16_t>(h - 4));
    for (std::int32_t strip = 0; strip < strips; strip++) {
        // Also in quarter rows: with h = 24 and an image of 960, 40 strips of 6 rows are drawn,
        // and strip 2 starts at 48, which is row 12.
        const std::int32_t row = h * strip;
        rdp.loadTile(7, 0, static_cast<std::uint16_t>(row), lastS, static_cast<std::uint16_t>(row + h - 4));
        rdp.textureRect(frameX, frameY + row, frameRight, frameY + row + h - 4, 0, 0, 0, copyStepS, copyStepT, false);
    }
    state->endCallGroup();
}

void gbiBackground1Cycle(State* state, DisplayList** command) {
    const std::uint32_t segmented = (*command)->w1;
    // The scaled record is longer than the copy form, so its own size is what has to lie inside
    // RDRAM.
    const std::uint8_t* block = readRecord(state, segmented, BackgroundRecord::scaledSize, "background record");
    if (block == nullptr) {
        return;
    }
    const BackgroundRecord bg = readBackgroundRecord(block, true);
    if (const char* fault = backgroundFault(bg)) {
        reportDegenerate(state, segmented, fault);
        return;
    }
    ScaledBackground(state, bg).draw(segmented);
}

} // namespace Vaelo
