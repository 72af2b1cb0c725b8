/*
 * Decompresses one entry piece by piece into a caller's sink, so the whole output is never held at
 * once. stream_entry finds the data and picks a decoder by method; the decoder pulls compressed
 * bytes from StoredBytes and pushes output of at most 64 KiB at a time through CheckedSink, which
 * keeps the running size and checksum. The final verdict comes after the last piece, so the sink
 * has already received data when a bad checksum or a cut-short entry turns the result false.
 */
#include "zip_archive/entry_stream.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>
#include <vector>

#include "zip_archive/entry_data.h"

namespace zip_archive {
namespace {

constexpr std::size_t kPieceSize = 64 * 1024;

// Counts and checksums what goes to the sink, and refuses data beyond the declared size as soon
// as it appears, so a lying entry never decompresses further than one piece past it.
class CheckedSink {
public:
    // Both arguments are kept by reference and must outlive this object.
    CheckedSink(const Entry& entry, const EntrySink& sink) : entry_(entry), sink_(sink) {}

    bool take(std::span<const std::uint8_t> piece) {
        if (piece.empty()) {
            return true;
        }
        // The subtraction cannot wrap, because this test keeps produced_ at or below the declared
        // size. With 100000 bytes declared, a first piece of 65536 leaves 34464, so a second full
        // piece is refused before the sink sees any of it.
        if (piece.size() > entry_.uncompressed_size - produced_) {
            return false;
        }
        produced_ += piece.size();
        crc_ = crc32_z(crc_, piece.data(), piece.size());
        // A false from the sink stops the decoder, and stream_entry then returns false.
        return sink_(piece);
    }

    bool complete() const { return produced_ == entry_.uncompressed_size && crc_ == entry_.crc32; }

private:
    const Entry& entry_;
    const EntrySink& sink_;
    std::uint64_t produced_ = 0;
    uLong crc_ = crc32_z(0, nullptr, 0);
};

// Hands out an entry's stored bytes in order: in place, in pieces zlib can count, from memory;
// a read piece at a time from a file.
class StoredBytes {
public:
    StoredBytes(const ArchiveBytes& archive, std::uint64_t offset, std::uint64_t size)
        : archive_(archive), offset_(offset), remaining_(size) {}

    bool done() const { return remaining_ == 0; }

    // The next piece, never empty before the end; nothing once a read failed.
    std::optional<std::span<const std::uint8_t>> next() {
        if (archive_.memory() != nullptr) {
            // zlib's avail_in is 32 bits wide, so a longer entry is split here and stream_deflate
            // can narrow the size without loss.
            const std::uint64_t size = std::min<std::uint64_t>(remaining_, UINT_MAX);
            return take({archive_.memory() + offset_, static_cast<std::size_t>(size)});
        }
        // The buffer is reused, so each call invalidates the span returned before it; callers must
        // finish one piece before asking for the next. An entry of 600 KiB is read as 256, 256 and
        // 88 KiB.
        buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, kReadPieceSize)));
        if (!archive_.read(offset_, buffer_)) {
            return std::nullopt;
        }
        return take(buffer_);
    }

private:
    static constexpr std::size_t kReadPieceSize = 256 * 1024;

    std::span<const std::uint8_t> take(std::span<const std::uint8_t> piece) {
        offset_ += piece.size();
        remaining_ -= piece.size();
        return piece;
    }

    const ArchiveBytes& archive_;
    std::uint64_t offset_;
    std::uint64_t remaining_;
    std::vector<std::uint8_t> buffer_;
};

bool stream_stored(StoredBytes& data, CheckedSink& sink) {
    while (!data.done()) {
        const auto piece = data.next();
        if (!piece) {
            return false;
        }
        // A piece from memory can be the whole entry, so it is cut up for the sink: 150 KiB goes
        // out as 64, 64 and 22.
        for (std::size_t offset = 0; offset < piece->size(); offset += kPieceSize) {
            if (!sink.take(piece->subspan(offset, std::min(kPieceSize, piece->size() - offset)))) {
                return false;
            }
        }
    }
    return true;
}

bool stream_deflate(StoredBytes& data, CheckedSink& sink) {
    z_stream stream{};
    // Negative window bits select raw deflate, which carries no header or checksum of its own;
    // CheckedSink does the verifying.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        return false;
    }
    std::vector<std::uint8_t> piece(kPieceSize);
    bool ended = false;
    for (;;) {
        // Refilled only once zlib has used up its input, since next_in may point into the buffer
        // that next() overwrites.
        if (stream.avail_in == 0 && !data.done()) {
            const auto in = data.next();
            if (!in) {
                break;
            }
            stream.next_in = const_cast<Bytef*>(in->data());
            stream.avail_in = static_cast<uInt>(in->size());
        }
        const uInt in_before = stream.avail_in;
        stream.next_out = piece.data();
        stream.avail_out = static_cast<uInt>(piece.size());
        const int status = inflate(&stream, Z_NO_FLUSH);
        const std::uint64_t consumed = in_before - stream.avail_in;
        const std::size_t produced = piece.size() - stream.avail_out;
        // Delivered before the status is looked at, because the call that ends the stream can also
        // produce the last bytes. Failures leave by break so that inflateEnd still runs.
        if (!sink.take({piece.data(), produced})) {
            break;
        }
        if (status == Z_STREAM_END) {
            ended = true;
            break;
        }
        // Input used up before the end (cut short), or a broken stream.
        if ((status != Z_OK && status != Z_BUF_ERROR) || (consumed == 0 && produced == 0)) {
            break;
        }
    }
    inflateEnd(&stream);
    return ended;
}

struct FreeDecompressionStream {
    void operator()(ZSTD_DStream* stream) const { ZSTD_freeDStream(stream); }
};

bool stream_zstd(StoredBytes& data, CheckedSink& sink) {
    const std::unique_ptr<ZSTD_DStream, FreeDecompressionStream> stream(ZSTD_createDStream());
    if (!stream || ZSTD_isError(ZSTD_initDStream(stream.get()))) {
        return false;
    }
    std::vector<std::uint8_t> piece(kPieceSize);
    ZSTD_inBuffer in{nullptr, 0, 0};
    for (;;) {
        if (in.pos == in.size && !data.done()) {
            const auto next = data.next();
            if (!next) {
                return false;
            }
            in = {next->data(), next->size(), 0};
        }
        ZSTD_outBuffer out{piece.data(), piece.size(), 0};
        const std::size_t status = ZSTD_decompressStream(stream.get(), &out, &in);
        if (ZSTD_isError(status) || !sink.take({piece.data(), out.pos})) {
            return false;
        }
        const bool input_used_up = in.pos == in.size && data.done();
        // 0 ends a frame; several frames in a row decode as one entry, as in one-call reads.
        if (status == 0 && input_used_up) {
            return true;
        }
        // While output still comes, the loop goes on with no new input, since the decoder may hold
        // bytes that did not fit in the piece. No input left, no output and an unfinished frame
        // mean that nothing more can follow.
        if (input_used_up && out.pos == 0) {
            return false; // cut short
        }
    }
}

} // namespace

bool stream_entry(const ArchiveBytes& archive, const Entry& entry, const EntrySink& sink) {
    // Success also means that all compressed_size bytes lie inside the archive, which the in-place
    // spans of StoredBytes rely on.
    const auto offset = locate_entry_data(archive, entry);
    if (!offset) {
        return false;
    }
    StoredBytes data(archive, *offset, entry.compressed_size);
    CheckedSink checked(entry, sink);
    bool streamed = false;
    switch (entry.method) {
    case kMethodStored:
        streamed = entry.compressed_size == entry.uncompressed_size && stream_stored(data, checked);
        break;
    case kMethodDeflate:
        streamed = stream_deflate(data, checked);
        break;
    case kMethodZstd:
        streamed = stream_zstd(data, checked);
        break;
    default:
        break;
    }
    // The decoders stop on too much data but not on too little: a deflate stream that ends after
    // 90 of 100 declared bytes counts as streamed and fails only in complete().
    return streamed && checked.complete();
}

} // namespace zip_archive
