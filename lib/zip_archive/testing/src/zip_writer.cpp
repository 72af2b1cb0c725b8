/*
 * Serialises zip archives byte by byte from entries whose declared values need not match their
 * data. The entry helpers compress content and fill in honest sizes and checksums, which a caller
 * may then falsify before handing the entries to write_zip. That function makes two passes, first
 * the local headers and data while noting where each header starts, then the central records that
 * point back to them, and ends with the end records. write_shared_stream adds no format code of
 * its own: it arranges entries and offsets so that write_zip yields many records over one stream.
 */
#include "zip_archive/testing/zip_writer.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <stdexcept>

namespace zip_archive::testing {
namespace {

// Year since 1980, month and day share the 16 bits, giving 33. Month and day count from 1, so a
// plain zero would not be a valid date.
constexpr std::uint16_t kDosDate = (0 << 9) | (1 << 5) | 1; // 1980-01-01
constexpr std::uint32_t kSaturated32 = 0xFFFFFFFF;

// Writes the low 16 bits little-endian and drops the rest silently: 0x12345 becomes 45 23. The
// wider writers build on this, so a value too large for its field wraps instead of failing.
void put16(Bytes& out, std::uint64_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(Bytes& out, std::uint64_t value) {
    put16(out, value & 0xFFFF);
    put16(out, (value >> 16) & 0xFFFF);
}

void put64(Bytes& out, std::uint64_t value) {
    put32(out, value & 0xFFFFFFFF);
    put32(out, value >> 32);
}

void append(Bytes& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

void append(Bytes& out, const Bytes& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

std::uint32_t crc_of(std::span<const std::uint8_t> content) {
    return static_cast<std::uint32_t>(crc32(0, content.data(), static_cast<uInt>(content.size())));
}

WriterEntry entry_of(std::string name, std::uint16_t method, Bytes data, std::span<const std::uint8_t> content) {
    WriterEntry entry;
    entry.name = std::move(name);
    entry.method = method;
    // Must come before `data` is moved from below, which would leave its size unspecified.
    entry.compressed_size = data.size();
    entry.uncompressed_size = content.size();
    entry.data = std::move(data);
    entry.crc32 = crc_of(content);
    return entry;
}

constexpr std::uint16_t kFlagDataDescriptor = 0x0008;

// The fields from "version needed" to the uncompressed size, alike in both headers but for what
// a data descriptor carries instead of the local header.
void put_shared_fields(Bytes& out, const WriterEntry& entry, bool local) {
    // Only the local header gives up its values to a descriptor; the central record keeps the real
    // ones, while the flag is set in both.
    const bool described = entry.data_descriptor && local;
    put16(out, entry.zip64 ? 45 : 20);
    put16(out, entry.flags | (entry.data_descriptor ? kFlagDataDescriptor : 0));
    put16(out, entry.method);
    put16(out, 0);
    put16(out, kDosDate);
    put32(out, described ? 0 : entry.crc32);
    // Saturation wins over the descriptor's zeros. A local header with both options holds
    // 0xFFFFFFFF in its size fields and zero sizes in its zip64 field, but its CRC is still 0.
    // Without zip64 a size over 32 bits keeps only its low half.
    put32(out, entry.zip64 ? kSaturated32 : described ? 0 : entry.compressed_size);
    put32(out, entry.zip64 ? kSaturated32 : described ? 0 : entry.uncompressed_size);
}

} // namespace

Bytes to_bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

Bytes deflate_raw(std::span<const std::uint8_t> content) {
    z_stream stream{};
    // Negative window bits ask zlib for a bare deflate stream, without its header and trailing
    // checksum, which is what a zip entry of method 8 holds.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    // Room for the worst case, so one deflate call with Z_FINISH can complete the stream; any
    // status but Z_STREAM_END is then a real failure.
    Bytes out(deflateBound(&stream, static_cast<uLong>(content.size())));
    stream.next_in = const_cast<Bytef*>(content.data());
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END) {
        throw std::runtime_error("deflate failed");
    }
    return out;
}

Bytes compress_zstd(std::span<const std::uint8_t> content) {
    Bytes out(ZSTD_compressBound(content.size()));
    const std::size_t size = ZSTD_compress(out.data(), out.size(), content.data(), content.size(), 3);
    if (ZSTD_isError(size)) {
        throw std::runtime_error("ZSTD_compress failed");
    }
    out.resize(size);
    return out;
}

WriterEntry stored_entry(std::string name, std::span<const std::uint8_t> content) {
    return entry_of(std::move(name), 0, Bytes(content.begin(), content.end()), content);
}

WriterEntry deflated_entry(std::string name, std::span<const std::uint8_t> content) {
    return entry_of(std::move(name), 8, deflate_raw(content), content);
}

WriterEntry zstd_entry(std::string name, std::span<const std::uint8_t> content) {
    return entry_of(std::move(name), 93, compress_zstd(content), content);
}

WriterEntry zstd_entry_of_zeros(std::string name, std::span<const std::uint8_t> head, std::uint64_t zero_bytes) {
    constexpr std::size_t piece = std::size_t(1) << 20;
    const Bytes zeros(piece, 0);
    ZSTD_CCtx* context = ZSTD_createCCtx();
    // The pledged total lets the frame header state the content size although the input comes in
    // pieces. The pieces fed below must add up to exactly this, or ending the frame fails.
    ZSTD_CCtx_setPledgedSrcSize(context, head.size() + zero_bytes);
    Bytes packed(ZSTD_compressBound(piece));
    std::size_t used = 0;
    // Compresses one input span onto the end of `packed`, keeping `used` as the write position
    // between calls. With ZSTD_e_continue it runs until the input is consumed, though zstd may
    // hold back output; with ZSTD_e_end it runs until zstd reports nothing left to flush.
    auto feed = [&](const std::uint8_t* data, std::size_t size, ZSTD_EndDirective mode) {
        ZSTD_inBuffer in{data, size, 0};
        std::size_t left = 0;
        do {
            // The buffer never starts below one bound, so a single doubling always restores that
            // much free room.
            if (packed.size() - used < ZSTD_compressBound(piece)) {
                packed.resize(packed.size() * 2);
            }
            ZSTD_outBuffer out{packed.data(), packed.size(), used};
            left = ZSTD_compressStream2(context, &out, &in, mode);
            if (ZSTD_isError(left)) {
                ZSTD_freeCCtx(context);
                throw std::runtime_error(ZSTD_getErrorName(left));
            }
            used = out.pos;
        } while (in.pos < in.size || (mode == ZSTD_e_end && left != 0));
    };
    uLong crc = crc32(0, head.data(), static_cast<uInt>(head.size()));
    feed(head.data(), head.size(), ZSTD_e_continue);
    // Two and a half mebibytes of zeros take three turns of 1, 1 and 0.5 MiB. The checksum is
    // carried along with the same pieces, as the content never exists in one buffer.
    for (std::uint64_t done = 0; done < zero_bytes; done += piece) {
        const auto now = static_cast<std::size_t>(std::min<std::uint64_t>(piece, zero_bytes - done));
        feed(zeros.data(), now, ZSTD_e_continue);
        crc = crc32(crc, zeros.data(), static_cast<uInt>(now));
    }
    feed(nullptr, 0, ZSTD_e_end);
    ZSTD_freeCCtx(context);
    packed.resize(used);
    WriterEntry entry;
    entry.name = std::move(name);
    entry.method = 93;
    entry.crc32 = static_cast<std::uint32_t>(crc);
    entry.compressed_size = packed.size();
    entry.uncompressed_size = head.size() + zero_bytes;
    entry.data = std::move(packed);
    return entry;
}

Bytes zip64_extra_field(std::uint64_t uncompressed, std::uint64_t compressed, std::uint64_t offset) {
    Bytes out;
    put16(out, 0x0001);
    // Three values of eight bytes each. The uncompressed size comes first here, the reverse of the
    // order in the fixed headers.
    put16(out, 24);
    put64(out, uncompressed);
    put64(out, compressed);
    put64(out, offset);
    return out;
}

Bytes unicode_path_field(std::string_view stored_name, std::string_view utf8_name) {
    Bytes out;
    put16(out, 0x7075);
    // One version byte and four checksum bytes precede the name.
    put16(out, 5 + utf8_name.size());
    out.push_back(1);
    // The checksum covers the stored name, not the UTF-8 one, so a reader can tell whether the
    // field still belongs to the name beside it.
    put32(out, crc32(0, reinterpret_cast<const Bytef*>(stored_name.data()), static_cast<uInt>(stored_name.size())));
    append(out, utf8_name);
    return out;
}

Bytes aes_extra_field(std::uint16_t inner_method) {
    Bytes out;
    put16(out, 0x9901);
    // The payload is 2 + 2 + 1 + 2 bytes: version, vendor letters, key strength and inner method.
    put16(out, 7);
    put16(out, 2); // AE-2
    append(out, "AE");
    out.push_back(3); // 256-bit key
    put16(out, inner_method);
    return out;
}

Bytes write_zip(const std::vector<WriterEntry>& entries, const ArchiveOptions& options) {
    Bytes archive;
    std::vector<std::uint64_t> offsets;
    for (const WriterEntry& entry : entries) {
        // Noted before the header is written, as the central record must point at the signature.
        offsets.push_back(archive.size());
        const std::string& name = entry.local_name ? *entry.local_name : entry.name;
        Bytes extra;
        if (entry.zip64) {
            put16(extra, 0x0001);
            // The local field carries just the two sizes; the header offset belongs to the central
            // record.
            put16(extra, 16);
            put64(extra, entry.data_descriptor ? 0 : entry.uncompressed_size);
            put64(extra, entry.data_descriptor ? 0 : entry.compressed_size);
        }
        append(extra, entry.local_extra);
        put32(archive, entry.local_signature);
        put_shared_fields(archive, entry, true);
        // The length field may lie, but the whole name is still written, so a false length shifts
        // where a reader expects the extra field and data.
        put16(archive, entry.local_name_length.value_or(static_cast<std::uint16_t>(name.size())));
        put16(archive, entry.local_extra_length.value_or(static_cast<std::uint16_t>(extra.size())));
        append(archive, name);
        append(archive, extra);
        append(archive, entry.data);
        if (entry.data_descriptor) {
            // The descriptor gives the declared values, which may be false too. Its sizes take
            // eight bytes for a zip64 entry and four otherwise.
            put32(archive, 0x08074B50);
            put32(archive, entry.crc32);
            if (entry.zip64) {
                put64(archive, entry.compressed_size);
                put64(archive, entry.uncompressed_size);
            } else {
                put32(archive, entry.compressed_size);
                put32(archive, entry.uncompressed_size);
            }
        }
    }

    const std::uint64_t directory_offset = archive.size();
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const WriterEntry& entry = entries[index];
        // An override reaches whichever field carries the offset: the zip64 one in full, or the
        // 32-bit one cut to its low half, where 2^40 would become 0.
        const std::uint64_t offset = entry.central_header_offset.value_or(offsets[index]);
        Bytes extra;
        if (entry.zip64) {
            extra = zip64_extra_field(entry.uncompressed_size, entry.compressed_size, offset);
        }
        append(extra, entry.central_extra);
        put32(archive, 0x02014B50);
        put16(archive, (3 << 8) | 20); // made on Unix, version 2.0
        put_shared_fields(archive, entry, false);
        put16(archive, entry.name.size());
        put16(archive, extra.size());
        put16(archive, 0); // comment
        put16(archive, 0); // disk
        put16(archive, 0); // internal attributes
        put32(archive, entry.external_attributes);
        put32(archive, entry.zip64 ? kSaturated32 : offset);
        append(archive, entry.name);
        append(archive, extra);
    }
    const std::uint64_t directory_size = archive.size() - directory_offset;
    const std::uint64_t count = options.declared_count.value_or(entries.size());
    const std::uint64_t declared_offset = options.declared_directory_offset.value_or(directory_offset);
    const std::uint64_t declared_size = options.declared_directory_size.value_or(directory_size);

    if (options.zip64_end) {
        const std::uint64_t zip64_end = archive.size();
        put32(archive, 0x06064B50);
        // Counts the bytes of the record after this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
        put64(archive, 44);
        put16(archive, (3 << 8) | 45);
        put16(archive, 45);
        put32(archive, 0);
        put32(archive, 0);
        put64(archive, count);
        put64(archive, count);
        put64(archive, declared_size);
        put64(archive, declared_offset);
        put32(archive, 0x07064B50);
        put32(archive, 0);
        // The locator gives the true position of the zip64 end record, so lies in that record are
        // still found.
        put64(archive, zip64_end);
        put32(archive, 1);
    }
    put32(archive, 0x06054B50);
    put16(archive, 0);
    put16(archive, 0);
    // Without the zip64 records a count above 65535 wraps here.
    put16(archive, options.zip64_end ? 0xFFFF : count);
    put16(archive, options.zip64_end ? 0xFFFF : count);
    put32(archive, options.zip64_end ? kSaturated32 : declared_size);
    put32(archive, options.zip64_end ? kSaturated32 : declared_offset);
    put16(archive, options.comment.size());
    append(archive, options.comment);
    return archive;
}

Bytes write_shared_stream(const WriterEntry& entry, const std::vector<std::string>& names, SharedStream shape) {
    constexpr std::size_t kLocalSize = 30;
    if (names.empty()) {
        throw std::invalid_argument("a shared stream needs a name");
    }
    // The copies keep the declared sizes and checksum but hold no data, so only the first entry
    // contributes the stream.
    WriterEntry empty = entry;
    empty.data.clear();
    std::vector<WriterEntry> entries(names.size(), empty);
    for (std::size_t i = 0; i < names.size(); ++i) {
        entries[i].name = names[i];
    }
    entries[0].data = entry.data;
    if (shape == SharedStream::OneHeader) {
        for (std::size_t i = 1; i < entries.size(); ++i) {
            entries[i].central_header_offset = 0;
        }
        return write_zip(entries);
    }
    // Innermost first: each header is written whole, extra field included, as the extra field of
    // the one before it.
    Bytes nested;
    // With one name the loop does not run, and the archive is an ordinary one.
    for (std::size_t i = entries.size() - 1; i >= 1; --i) {
        WriterEntry header = entries[i];
        header.local_extra = nested;
        Bytes written = write_zip({header});
        // write_zip also appends a directory and end record, and a descriptor if asked; the resize
        // keeps just the header, its name and the headers nested in it.
        written.resize(kLocalSize + header.name.size() + nested.size());
        nested = std::move(written);
        if (nested.size() > 0xFFFF) {
            throw std::invalid_argument("too many headers to nest in one extra field");
        }
    }
    entries[0].local_extra = nested;
    std::uint64_t offset = 0;
    for (std::size_t i = 1; i < entries.size(); ++i) {
        // The next header begins where the extra field of the one before begins. Names "a", "bb"
        // and "c" put headers at 0, 31 and 63, and the data of all three starts at 94.
        offset += kLocalSize + entries[i - 1].name.size();
        entries[i].central_header_offset = offset;
    }
    return write_zip(entries);
}

} // namespace zip_archive::testing
