#pragma once

// A load's uploads in pieces. Every queue of a device may be one queue of the hardware (lavapipe
// has a single one): a copy submitted there runs before anything submitted after it, a frame's
// TMEM upload included, which then waits for the whole copy. A load therefore submits its copies
// in pieces of a bounded size, each waited for before the next goes, so that a frame's upload
// finds at most one piece ahead of it. The staging buffer stays whole; a piece copies rows of it.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "vaelo/render_worker.h"
#include "vaelo/texture.h"

namespace Vaelo {

// The most one piece of a load's upload copies: some 3.5 ms of copying on lavapipe (0.9 ms a MiB),
// which is what a frame's upload may find ahead of it. A piece's submission and wait cost tens of
// microseconds, a few percent of that.
inline constexpr std::uint64_t TextureUploadPieceBytes = std::uint64_t(4) << 20;

// The staging bytes `copy` reads: its rows (block rows for a block-compressed format) times the
// row pitch of its footprint.
std::uint64_t textureCopyBytes(const TextureCopy& copy);

// `copies` with each copy that reads more than `pieceBytes` cut into bands of whole rows (block
// rows), in order. Each band's data start on a 512-byte boundary of the staging buffer, as a
// placed footprint's must, so a band holds at least the fewest rows that allows.
std::vector<TextureCopy> cutTextureCopies(std::span<const TextureCopy> copies, std::uint64_t pieceBytes);

// Records `copies` on `worker`'s command list and executes them in pieces: each piece is the next
// bands (cutTextureCopies) that read at most `pieceBytes` together (one band at least), submitted
// and waited for before the next is recorded. `betweenPieces`, when given, runs after each piece
// but the last has finished; its false stops the upload there, the rest not copied, and gives
// false.
bool submitTextureCopies(RenderWorker& worker, std::span<const TextureCopy> copies, std::uint64_t pieceBytes,
                         const std::function<bool()>& betweenPieces = {});

} // namespace Vaelo
