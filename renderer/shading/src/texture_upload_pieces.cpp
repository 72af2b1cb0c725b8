/*
 * Cuts large texture copies into bands of whole rows and submits them in pieces held near a byte
 * budget. Both the cutting and the grouping take their sizes from copyRows, so they agree on what
 * a band weighs. Each piece is recorded, executed and waited for before the next begins.
 */
#include "vaelo/texture_upload_pieces.h"

#include <algorithm>
#include <numeric>

namespace Vaelo {

namespace {

// Where a placed footprint's data may start.
constexpr std::uint64_t FootprintPlacementAlignment = 512;

struct CopyRows {
    // Rows of texels, or of blocks, that the copy reads, and the texels a row stands for.
    std::uint64_t rows;
    std::uint32_t rowTexels;
    std::uint64_t pitch;
};

CopyRows copyRows(const TextureCopy& copy) {
    const RenderTextureCopyLocation& source = copy.source;
    const bool blocks = isBlockCompressedRenderFormat(source.format);
    const std::uint32_t side = blocks ? 4 : 1;
    const std::uint64_t texelsAcross = blocks ? (std::uint64_t{source.rowWidth} + 3) / 4 : source.rowWidth;
    // A partial block row counts as a whole one: 10 texels of block-compressed height give 3 rows.
    // A depth of 0 counts as 1.
    const std::uint64_t rows = (std::uint64_t{source.height} + side - 1) / side * std::max(1u, source.depth);
    return {rows, side, texelsAcross * RenderFormatSize(source.format)};
}

} // namespace

std::uint64_t textureCopyBytes(const TextureCopy& copy) {
    const CopyRows rows = copyRows(copy);
    return rows.rows * rows.pitch;
}

std::vector<TextureCopy> cutTextureCopies(std::span<const TextureCopy> copies, std::uint64_t pieceBytes) {
    std::vector<TextureCopy> bands;
    bands.reserve(copies.size());
    for (const TextureCopy& copy : copies) {
        const CopyRows rows = copyRows(copy);
        // A zero pitch must leave here, as the code below divides by it. Bands are cut by height
        // alone, so copies with depth stay whole at any size.
        if (rows.rows * rows.pitch <= pieceBytes || rows.pitch == 0 || copy.source.depth > 1) {
            bands.push_back(copy);
            continue;
        }
        // The fewest rows whose bytes keep the next band on a placement boundary.
        const std::uint64_t aligned = FootprintPlacementAlignment / std::gcd(rows.pitch, FootprintPlacementAlignment);
        // For a pitch of 768, bands grow in steps of 2 rows (1536 bytes); a budget of 4000 holds 5
        // rows, rounded down to 4. A budget below one step still gets one, so a band can exceed
        // pieceBytes.
        const std::uint64_t bandRows = std::max(aligned, pieceBytes / rows.pitch / aligned * aligned);
        for (std::uint64_t first = 0; first < rows.rows; first += bandRows) {
            const std::uint64_t firstTexel = first * rows.rowTexels;
            TextureCopy band = copy;
            band.source.offset += first * rows.pitch;
            band.source.height = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(bandRows * rows.rowTexels, copy.source.height - firstTexel));
            band.y = copy.y + static_cast<std::uint32_t>(firstTexel);
            bands.push_back(band);
        }
    }
    return bands;
}

bool submitTextureCopies(RenderWorker& worker, std::span<const TextureCopy> copies, std::uint64_t pieceBytes,
                         const std::function<bool()>& betweenPieces) {
    const std::vector<TextureCopy> bands = cutTextureCopies(copies, pieceBytes);
    RenderCommandList& list = *worker.commandList;
    for (std::size_t first = 0; first < bands.size();) {
        std::size_t end = first;
        std::uint64_t bytes = 0;
        // The first band is taken whatever its size, or an oversized one would stall the loop.
        while (end < bands.size() && (end == first || bytes + textureCopyBytes(bands[end]) <= pieceBytes)) {
            bytes += textureCopyBytes(bands[end]);
            end++;
        }
        list.begin();
        // A texture whose bands span two pieces is moved to the copy destination again: a
        // barrier that changes no layout.
        recordTextureCopies(list, std::span(bands).subspan(first, end - first));
        list.end();
        worker.execute();
        // The next pass records into the same list, so its work must have finished.
        worker.wait();
        first = end;
        // Not asked after the last piece; on false, earlier pieces stay submitted.
        if (first < bands.size() && betweenPieces && !betweenPieces()) {
            return false;
        }
    }
    return true;
}

} // namespace Vaelo
