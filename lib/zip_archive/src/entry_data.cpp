#include "zip_archive/entry_data.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include "central_directory_walk.h"
#include "little_endian.h"
#include "platform/thread_exit.h"

namespace zip_archive {
namespace {

constexpr std::uint32_t kLocalSignature = 0x04034B50;
constexpr std::uint64_t kLocalSize = kLocalHeaderFixedBytes;
constexpr std::uint32_t kSaturated32 = 0xFFFFFFFF;

// Raw deflate (no zlib header) straight into `out`; true only when the stream ends having
// produced exactly out.size() bytes. Sizes up to 4 GiB take a single inflate call; larger ones
// are fed in pieces because zlib counts in 32 bits.
bool inflate_raw(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        return false;
    }
    std::uint8_t spare = 0; // zlib wants somewhere to point even when nothing is to be written
    const std::uint8_t* next_in = in.data();
    std::uint64_t remaining_in = in.size();
    std::uint8_t* next_out = out.empty() ? &spare : out.data();
    std::uint64_t remaining_out = out.size();
    bool ended = false;
    for (;;) {
        const auto in_piece = static_cast<uInt>(std::min<std::uint64_t>(remaining_in, UINT_MAX));
        const auto out_piece = static_cast<uInt>(std::min<std::uint64_t>(remaining_out, UINT_MAX));
        stream.next_in = const_cast<Bytef*>(next_in);
        stream.avail_in = in_piece;
        stream.next_out = next_out;
        stream.avail_out = out_piece;
        const bool last = in_piece == remaining_in && out_piece == remaining_out;
        const int status = inflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
        const std::uint64_t consumed = in_piece - stream.avail_in;
        const std::uint64_t produced = out_piece - stream.avail_out;
        next_in += consumed;
        remaining_in -= consumed;
        next_out += produced;
        remaining_out -= produced;
        if (status == Z_STREAM_END) {
            ended = true;
            break;
        }
        // Output full before the end (more data than declared), input used up before it (cut
        // short), or a broken stream.
        if ((status != Z_OK && status != Z_BUF_ERROR) || (consumed == 0 && produced == 0)) {
            break;
        }
    }
    inflateEnd(&stream);
    return ended && remaining_out == 0;
}

// A context is large to set up; each reading thread keeps one for all its reads.
struct DecompressionContext {
    ZSTD_DCtx* const context = ZSTD_createDCtx();
    ~DecompressionContext() { ZSTD_freeDCtx(context); }
};

bool decompress_zstd(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    ZSTD_DCtx* const context = platform::thread_object<DecompressionContext>().context;
    if (context == nullptr) {
        return false;
    }
    std::uint8_t spare = 0;
    const std::size_t produced =
        ZSTD_decompressDCtx(context, out.empty() ? &spare : out.data(), out.size(), in.data(), in.size());
    return !ZSTD_isError(produced) && produced == out.size();
}

} // namespace

std::optional<std::uint64_t> locate_entry_data(const ArchiveBytes& archive, const EntryLocation& entry) {
    std::uint8_t header[kLocalSize];
    if (!archive.read(entry.local_header_offset, header) || read_u32(header) != kLocalSignature) {
        return std::nullopt;
    }
    // Cannot overflow: the header lies inside the archive and the two lengths are 16-bit.
    const std::uint64_t data = entry.local_header_offset + kLocalSize + read_u16(header + 26) + read_u16(header + 28);
    if (data > archive.size() || entry.compressed_size > archive.size() - data) {
        return std::nullopt;
    }
    return data;
}

namespace {

// A local header as read at one offset, shared by every record that names that offset.
struct LocalHeader {
    std::uint8_t fixed[kLocalSize];
    std::vector<std::uint8_t> name_and_extra;
};

// Reads local headers, in the order of their offsets when there are many: a header that lies
// inside the furthest-reaching one read before (nested in its extra field, or the same header
// again) is taken from that one's bytes, so no byte of the archive is read twice.
class LocalHeaderReader {
public:
    explicit LocalHeaderReader(const ArchiveBytes& archive) : archive_(archive) {}

    // The header at `offset`: its signature checked and its name and extra field read (at most
    // 128 KiB). Nothing when it cannot be read or lies partly outside the archive.
    std::optional<LocalHeader> read(std::uint64_t offset) {
        LocalHeader header;
        if (!read_bytes(offset, header.fixed) || read_u32(header.fixed) != kLocalSignature) {
            return std::nullopt;
        }
        header.name_and_extra.resize(std::size_t{read_u16(header.fixed + 26)} + read_u16(header.fixed + 28));
        // Cannot overflow: the fixed part lies inside the archive and both lengths are 16-bit.
        if (!read_bytes(offset + kLocalSize, header.name_and_extra)) {
            return std::nullopt;
        }
        const std::uint64_t end = offset + kLocalSize + header.name_and_extra.size();
        if (end > window_begin_ + window_.size()) {
            window_begin_ = offset;
            window_.assign(header.fixed, header.fixed + kLocalSize);
            window_.insert(window_.end(), header.name_and_extra.begin(), header.name_and_extra.end());
        }
        return header;
    }

private:
    bool read_bytes(std::uint64_t offset, std::span<std::uint8_t> out) const {
        if (offset >= window_begin_ && offset - window_begin_ <= window_.size() &&
            out.size() <= window_.size() - (offset - window_begin_)) {
            std::copy_n(window_.begin() + static_cast<std::ptrdiff_t>(offset - window_begin_), out.size(), out.begin());
            return true;
        }
        return archive_.read(offset, out);
    }

    const ArchiveBytes& archive_;
    std::uint64_t window_begin_ = 0;
    std::vector<std::uint8_t> window_; // the furthest-reaching header read so far, whole
};

std::optional<EntrySpan> compare_local_header(const std::optional<LocalHeader>& read, std::uint64_t archive_size,
                                              const Entry& entry, std::string& error) {
    const std::uint64_t data = entry.local_header_offset + kLocalSize + (read ? read->name_and_extra.size() : 0);
    if (!read || entry.compressed_size > archive_size - data) {
        error = "its local header cannot be read";
        return std::nullopt;
    }
    const std::uint8_t* const header = read->fixed;
    const std::span<const std::uint8_t> raw_name = std::span(read->name_and_extra).first(read_u16(header + 26));
    const std::span<const std::uint8_t> extra = std::span(read->name_and_extra).subspan(raw_name.size());
    const auto unicode_field = find_extra_field(extra, kUnicodePathField);
    const auto unicode_name = unicode_field ? unicode_path_name(*unicode_field, raw_name) : std::nullopt;
    const std::string_view local_name =
        unicode_name ? std::string_view(*unicode_name)
                     : std::string_view(reinterpret_cast<const char*>(raw_name.data()), raw_name.size());
    if (local_name != entry.name) {
        error = "its local header names another file";
        return std::nullopt;
    }
    const std::uint16_t flags = read_u16(header + 6);
    if (read_u16(header + 8) != entry.method || ((flags ^ entry.flags) & kFlagEncrypted) != 0) {
        error = "its local header gives another method";
        return std::nullopt;
    }
    // With a data descriptor the local header leaves these to the record after the data.
    if ((flags & kFlagDataDescriptor) == 0) {
        std::uint64_t compressed = read_u32(header + 18);
        std::uint64_t uncompressed = read_u32(header + 22);
        if (compressed == kSaturated32 || uncompressed == kSaturated32) {
            // A local zip64 field holds both sizes, uncompressed first; some writers put only the
            // saturated one, as in the directory.
            const auto zip64 = find_extra_field(extra, kZip64Field);
            const std::size_t needed = 8 * ((compressed == kSaturated32) + (uncompressed == kSaturated32));
            if (!zip64 || zip64->size() < needed) {
                error = "its local header lacks its zip64 sizes";
                return std::nullopt;
            }
            const bool both = zip64->size() >= 16;
            const std::uint8_t* field = zip64->data();
            if (both || uncompressed == kSaturated32) {
                uncompressed = read_u64(field);
                field += 8;
            }
            if (both || compressed == kSaturated32) {
                compressed = read_u64(field);
            }
        }
        if (read_u32(header + 14) != entry.crc32 || compressed != entry.compressed_size ||
            uncompressed != entry.uncompressed_size) {
            error = "its local header gives other sizes or another checksum";
            return std::nullopt;
        }
    }
    return EntrySpan{entry.local_header_offset, data + entry.compressed_size};
}

} // namespace

std::optional<EntrySpan> check_local_header(const ArchiveBytes& archive, const Entry& entry, std::string& error) {
    LocalHeaderReader reader(archive);
    return compare_local_header(reader.read(entry.local_header_offset), archive.size(), entry, error);
}

std::vector<MemberCheck> check_members(const ArchiveBytes& archive, std::span<const Entry* const> members) {
    std::vector<MemberCheck> checks(members.size());
    // In the order of their headers, so that records naming one header follow each other and
    // share one read of it, and so that the sweep below meets every span after those that begin
    // earlier.
    std::vector<std::size_t> order(members.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::pair(members[a]->local_header_offset, a) < std::pair(members[b]->local_header_offset, b);
    });
    std::vector<EntrySpan> spans(members.size());
    LocalHeaderReader reader(archive);
    std::optional<LocalHeader> header;
    std::optional<std::uint64_t> header_offset;
    for (const std::size_t i : order) {
        const std::uint64_t offset = members[i]->local_header_offset;
        if (header_offset != offset) {
            header = reader.read(offset);
            header_offset = offset;
        }
        const auto span = compare_local_header(header, archive.size(), *members[i], checks[i].error);
        if (span) {
            spans[i] = *span;
        } else {
            checks[i].fault = MemberFault::LocalHeader;
        }
    }
    // Among the members whose header agrees: the one reaching furthest so far of those that
    // begin earlier overlaps every later one that begins before its end.
    std::optional<std::size_t> furthest;
    for (const std::size_t i : order) {
        if (checks[i].fault == MemberFault::LocalHeader) {
            continue;
        }
        if (furthest && spans[i].begin < spans[*furthest].end) {
            checks[i].fault = MemberFault::SharedData;
            checks[*furthest].fault = MemberFault::SharedData;
        }
        if (!furthest || spans[i].end > spans[*furthest].end) {
            furthest = i;
        }
    }
    return checks;
}

bool extract_entry(const ArchiveBytes& archive, const EntryLocation& entry, std::span<std::uint8_t> destination) {
    if (destination.size() < entry.uncompressed_size) {
        return false;
    }
    const auto data = locate_entry_data(archive, entry);
    if (!data) {
        return false;
    }
    const auto out = destination.first(entry.uncompressed_size);
    if (entry.method == kMethodStored) {
        return entry.compressed_size == entry.uncompressed_size && archive.read(*data, out);
    }
    if (entry.method != kMethodDeflate && entry.method != kMethodZstd) {
        return false;
    }
    // No encoder makes data more than a little larger (deflate's stored blocks add 5 bytes in
    // 64 KiB, zstd's about 1 in 256); a record that claims more would only make the read below
    // allocate for nothing.
    if (entry.compressed_size > entry.uncompressed_size + entry.uncompressed_size / 128 + 65536) {
        return false;
    }
    // The compressed bytes in place, or read whole out of the file.
    std::vector<std::uint8_t> read;
    std::span<const std::uint8_t> in;
    if (archive.memory() != nullptr) {
        in = {archive.memory() + *data, static_cast<std::size_t>(entry.compressed_size)};
    } else {
        read.resize(entry.compressed_size);
        if (!archive.read(*data, read)) {
            return false;
        }
        in = read;
    }
    return entry.method == kMethodDeflate ? inflate_raw(in, out) : decompress_zstd(in, out);
}

} // namespace zip_archive
