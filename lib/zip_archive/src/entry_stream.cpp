#include "zip_archive/entry_stream.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

#include "zip_archive/entry_data.h"

namespace zip_archive {
namespace {

constexpr std::size_t kPieceSize = 64 * 1024;

// Counts and checksums what goes to the sink, and refuses data beyond the declared size as soon
// as it appears, so a lying entry never decompresses further than one piece past it.
class CheckedSink {
public:
    CheckedSink(const Entry& entry, const EntrySink& sink) : entry_(entry), sink_(sink) {}

    bool take(std::span<const std::uint8_t> piece) {
        if (piece.empty()) {
            return true;
        }
        if (piece.size() > entry_.uncompressed_size - produced_) {
            return false;
        }
        produced_ += piece.size();
        crc_ = crc32_z(crc_, piece.data(), piece.size());
        return sink_(piece);
    }

    bool complete() const { return produced_ == entry_.uncompressed_size && crc_ == entry_.crc32; }

private:
    const Entry& entry_;
    const EntrySink& sink_;
    std::uint64_t produced_ = 0;
    uLong crc_ = crc32_z(0, nullptr, 0);
};

bool stream_stored(std::span<const std::uint8_t> data, CheckedSink& sink) {
    for (std::size_t offset = 0; offset < data.size(); offset += kPieceSize) {
        if (!sink.take(data.subspan(offset, std::min(kPieceSize, data.size() - offset)))) {
            return false;
        }
    }
    return true;
}

bool stream_deflate(std::span<const std::uint8_t> data, CheckedSink& sink) {
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        return false;
    }
    std::vector<std::uint8_t> piece(kPieceSize);
    const std::uint8_t* next_in = data.data();
    std::uint64_t remaining_in = data.size();
    bool ended = false;
    for (;;) {
        // zlib counts in 32 bits; larger inputs are fed in parts.
        const auto in_part = static_cast<uInt>(std::min<std::uint64_t>(remaining_in, UINT_MAX));
        stream.next_in = const_cast<Bytef*>(next_in);
        stream.avail_in = in_part;
        stream.next_out = piece.data();
        stream.avail_out = static_cast<uInt>(piece.size());
        const int status = inflate(&stream, Z_NO_FLUSH);
        const std::uint64_t consumed = in_part - stream.avail_in;
        const std::size_t produced = piece.size() - stream.avail_out;
        next_in += consumed;
        remaining_in -= consumed;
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

bool stream_zstd(std::span<const std::uint8_t> data, CheckedSink& sink) {
    const std::unique_ptr<ZSTD_DStream, FreeDecompressionStream> stream(ZSTD_createDStream());
    if (!stream || ZSTD_isError(ZSTD_initDStream(stream.get()))) {
        return false;
    }
    std::vector<std::uint8_t> piece(kPieceSize);
    ZSTD_inBuffer in{data.data(), data.size(), 0};
    for (;;) {
        ZSTD_outBuffer out{piece.data(), piece.size(), 0};
        const std::size_t status = ZSTD_decompressStream(stream.get(), &out, &in);
        if (ZSTD_isError(status) || !sink.take({piece.data(), out.pos})) {
            return false;
        }
        // 0 ends a frame; several frames in a row decode as one entry, as in one-call reads.
        if (status == 0 && in.pos == in.size) {
            return true;
        }
        if (in.pos == in.size && out.pos == 0) {
            return false; // cut short
        }
    }
}

} // namespace

bool stream_entry(std::span<const std::uint8_t> archive, const Entry& entry, const EntrySink& sink) {
    const auto data = locate_entry_data(archive, entry);
    if (!data) {
        return false;
    }
    CheckedSink checked(entry, sink);
    bool streamed = false;
    switch (entry.method) {
    case kMethodStored:
        streamed = entry.compressed_size == entry.uncompressed_size && stream_stored(*data, checked);
        break;
    case kMethodDeflate:
        streamed = stream_deflate(*data, checked);
        break;
    case kMethodZstd:
        streamed = stream_zstd(*data, checked);
        break;
    default:
        break;
    }
    return streamed && checked.complete();
}

} // namespace zip_archive
