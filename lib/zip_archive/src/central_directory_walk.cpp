/*
 * Turns a zip archive's central directory into entries, checking the numbers it reads before using
 * them as ranges. The end record is found by scanning backwards from the end of the archive, a
 * zip64 end record replaces its values when a locator precedes it, and the directory is then read
 * whole and walked record by record. read_extent settles the directory's place, size and count,
 * and the walk relies on that for its allocations. A failed check refuses the whole archive, with
 * the reason in `error`.
 */
#include "central_directory_walk.h"

#include <zlib.h>

#include <algorithm>

#include "little_endian.h"

namespace zip_archive {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054B50;
constexpr std::uint32_t kZip64EndSignature = 0x06064B50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr std::uint32_t kCentralSignature = 0x02014B50;

constexpr std::uint64_t kEndSize = 22;
constexpr std::uint64_t kZip64EndSize = 56;
constexpr std::uint64_t kZip64LocatorSize = 20;
constexpr std::uint64_t kCentralSize = kCentralRecordFixedBytes;
// The end record ends the file, followed only by its comment of at most 65,535 bytes.
constexpr std::uint64_t kEndSearchSpan = kEndSize + 0xFFFF;

// Where the central directory lies and how many records it holds.
struct DirectoryExtent {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t count = 0;
    std::uint64_t limit = 0; // the records must end before this offset (the first end record)
};

// The last end record in the archive's final 65,557 bytes, with its own offset.
struct EndRecord {
    std::uint64_t offset = 0;
    std::uint8_t bytes[kEndSize] = {};
};

// Sets `unreadable` only when the read itself fails, so the caller can tell that from an archive
// that has no end record, which also gives nothing.
std::optional<EndRecord> find_end_record(const ArchiveBytes& archive, bool& unreadable) {
    if (archive.size() < kEndSize) {
        return std::nullopt;
    }
    const std::uint64_t first = archive.size() > kEndSearchSpan ? archive.size() - kEndSearchSpan : 0;
    std::vector<std::uint8_t> tail(archive.size() - first);
    if (!archive.read(first, tail)) {
        unreadable = true;
        return std::nullopt;
    }
    // Starts one past the last place where a full record fits; the condition steps down before the
    // body runs, so offset 0 is tried too and the body never sees a wrapped index. In a 22-byte
    // tail the body runs once, at 0.
    for (std::uint64_t at = tail.size() - kEndSize + 1; at-- > 0;) {
        if (read_u32(&tail[at]) == kEndSignature) {
            EndRecord record;
            record.offset = first + at;
            std::copy_n(&tail[at], kEndSize, record.bytes);
            return record;
        }
    }
    return std::nullopt;
}

// Starts from the plain end record's 16- and 32-bit values, lets a zip64 record replace them, and
// then puts whichever set holds through the same checks.
std::optional<DirectoryExtent> read_extent(const ArchiveBytes& archive, std::string& error) {
    bool unreadable = false;
    const auto end = find_end_record(archive, unreadable);
    if (!end) {
        error = unreadable ? "the archive cannot be read" : "no end of central directory record";
        return std::nullopt;
    }
    const std::uint8_t* record = end->bytes;
    std::uint64_t disk = read_u16(record + 4);
    std::uint64_t directory_disk = read_u16(record + 6);
    std::uint64_t count_on_disk = read_u16(record + 8);
    const std::uint16_t count16 = read_u16(record + 10);
    const std::uint32_t size32 = read_u32(record + 12);
    const std::uint32_t offset32 = read_u32(record + 16);
    DirectoryExtent extent{offset32, size32, count16, end->offset};

    std::uint8_t locator[kZip64LocatorSize];
    // The locator sits directly before the end record. Without its signature there, the archive is
    // taken as plain; with it, a missing zip64 record is an error and not a reason to fall back.
    if (end->offset >= kZip64LocatorSize && archive.read(end->offset - kZip64LocatorSize, locator) &&
        read_u32(locator) == kZip64LocatorSignature) {
        const std::uint64_t zip64_end = read_u64(locator + 8);
        std::uint8_t zip64[kZip64EndSize];
        if (zip64_end > end->offset - kZip64LocatorSize || !archive.read(zip64_end, zip64) ||
            read_u32(zip64) != kZip64EndSignature) {
            error = "zip64 end of central directory record missing";
            return std::nullopt;
        }
        disk = read_u32(zip64 + 16);
        directory_disk = read_u32(zip64 + 20);
        count_on_disk = read_u64(zip64 + 24);
        // The record stores count, size and offset in that order, the reverse of the struct's. The
        // directory must now end before the zip64 record, which comes ahead of the plain one.
        extent = {read_u64(zip64 + 48), read_u64(zip64 + 40), read_u64(zip64 + 32), zip64_end};
        // Fields the plain record did not have to saturate must tell the same story.
        if ((count16 != 0xFFFF && count16 != extent.count) || (size32 != 0xFFFFFFFF && size32 != extent.size) ||
            (offset32 != 0xFFFFFFFF && offset32 != extent.offset)) {
            error = "zip64 end record contradicts the end record";
            return std::nullopt;
        }
    }
    if (disk != 0 || directory_disk != 0 || count_on_disk != extent.count) {
        error = "archives split over several disks are not supported";
        return std::nullopt;
    }
    // Comparing the offset first keeps the subtraction from wrapping.
    if (extent.offset > extent.limit || extent.size > extent.limit - extent.offset) {
        error = "central directory lies outside the archive";
        return std::nullopt;
    }
    // A record takes at least 46 bytes, so a 100-byte directory can hold 2 at most. This bounds
    // the reserve in walk_central_directory by the archive's real size.
    if (extent.count > extent.size / kCentralSize) {
        error = "central directory is too small for its record count";
        return std::nullopt;
    }
    return extent;
}

// Which of the record's 32- and 16-bit fields were saturated and so live in the zip64 field.
struct Zip64Needs {
    bool uncompressed = false;
    bool compressed = false;
    bool offset = false;
    bool disk = false;
};

// `raw_name` is the name as the record stores it: the Unicode path field is tied to those bytes,
// and entry.name may be replaced here. The errors carry no record number; the caller puts it in
// front.
bool apply_extra_fields(std::span<const std::uint8_t> extra, std::span<const std::uint8_t> raw_name, Zip64Needs needs,
                        Entry& entry, std::string& error) {
    bool disk_read = false;
    std::uint64_t at = 0;
    while (extra.size() - at >= 4) {
        const std::uint16_t id = read_u16(&extra[at]);
        const std::uint16_t length = read_u16(&extra[at + 2]);
        at += 4;
        if (length > extra.size() - at) {
            error = "extra field runs past its record";
            return false;
        }
        const std::uint8_t* data = &extra[at];
        if (id == kZip64Field) {
            // Only the saturated fields are present, always in this order.
            std::uint64_t needed = 8 * (needs.uncompressed + needs.compressed + needs.offset) + 4 * needs.disk;
            // With the uncompressed size and the offset saturated, 8 * 2 = 16 bytes are needed. A
            // longer field is accepted and the rest ignored.
            if (length < needed) {
                error = "zip64 extra field too short";
                return false;
            }
            // `data` moves on only past fields that are present: when the offset alone is
            // saturated, it is the first 8 bytes.
            if (needs.uncompressed) {
                entry.uncompressed_size = read_u64(data);
                data += 8;
            }
            if (needs.compressed) {
                entry.compressed_size = read_u64(data);
                data += 8;
            }
            if (needs.offset) {
                entry.local_header_offset = read_u64(data);
                data += 8;
            }
            if (needs.disk) {
                if (read_u32(data) != 0) {
                    error = "entry starts on another disk";
                    return false;
                }
                disk_read = true;
            }
        } else if (id == kUnicodePathField) {
            // A field that does not belong to this name is no error; the stored name stays.
            if (auto name = unicode_path_name(extra.subspan(at, length), raw_name)) {
                entry.name = std::move(*name);
            }
        }
        at += length;
    }
    // Aligning tools pad the extra field with up to three zero bytes.
    if (std::any_of(extra.begin() + static_cast<std::ptrdiff_t>(at), extra.end(),
                    [](std::uint8_t b) { return b != 0; })) {
        error = "extra field ends in a partial header";
        return false;
    }
    // The 16-bit disk number was 0xFFFF but no zip64 field supplied the real one, so disk 0 cannot
    // be assumed.
    if (needs.disk && !disk_read) {
        error = "entry starts on another disk";
        return false;
    }
    return true;
}

} // namespace

// Returns the first field with this id as a view into `extra`, so the caller must keep those bytes
// alive. A field of length 0 gives an empty span; nothing means that the field is absent or that a
// length runs past the end.
std::optional<std::span<const std::uint8_t>> find_extra_field(std::span<const std::uint8_t> extra, std::uint16_t id) {
    std::uint64_t at = 0;
    while (extra.size() - at >= 4) {
        const std::uint16_t field = read_u16(&extra[at]);
        const std::uint16_t length = read_u16(&extra[at + 2]);
        at += 4;
        if (length > extra.size() - at) {
            return std::nullopt;
        }
        if (field == id) {
            return extra.subspan(at, length);
        }
        at += length;
    }
    return std::nullopt;
}

std::optional<std::string> unicode_path_name(std::span<const std::uint8_t> data,
                                             std::span<const std::uint8_t> raw_name) {
    // One version byte, which must be 1, then four bytes of CRC-32, then the name.
    if (data.size() < 5 || data[0] != 1) {
        return std::nullopt;
    }
    const auto crc = static_cast<std::uint32_t>(crc32(0, raw_name.data(), static_cast<uInt>(raw_name.size())));
    // The CRC-32 is that of the stored name: if a tool renamed the member but left this field, the
    // two differ and the old name must not come back.
    if (read_u32(&data[1]) != crc) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(&data[5]), data.size() - 5);
}

std::optional<std::vector<Entry>> walk_central_directory(const ArchiveBytes& archive, std::string& error) {
    const auto extent = read_extent(archive, error);
    if (!extent) {
        return std::nullopt;
    }
    // Lies inside the archive (read_extent checked it), so its size is bounded by the input's.
    std::vector<std::uint8_t> directory_bytes(extent->size);
    if (!archive.read(extent->offset, directory_bytes)) {
        error = "the central directory cannot be read";
        return std::nullopt;
    }
    const std::span<const std::uint8_t> directory(directory_bytes);
    std::vector<Entry> entries;
    entries.reserve(extent->count);
    std::uint64_t at = 0;
    for (std::uint64_t index = 0; index < extent->count; ++index) {
        // The size is tested before the signature is read, so a short remainder is never read past
        // its end.
        if (directory.size() - at < kCentralSize || read_u32(&directory[at]) != kCentralSignature) {
            error = "central directory record " + std::to_string(index) + " is missing";
            return std::nullopt;
        }
        const std::uint8_t* record = &directory[at];
        const std::uint64_t name_length = read_u16(record + 28);
        const std::uint64_t extra_length = read_u16(record + 30);
        const std::uint64_t comment_length = read_u16(record + 32);
        // The lengths were widened to 64 bits, so their sum, at most 3 * 65,535, cannot wrap.
        if (directory.size() - at - kCentralSize < name_length + extra_length + comment_length) {
            error = "central directory record " + std::to_string(index) + " runs past the directory";
            return std::nullopt;
        }
        Entry& entry = entries.emplace_back();
        entry.version_made_by = read_u16(record + 4);
        entry.flags = read_u16(record + 8);
        entry.method = read_u16(record + 10);
        entry.crc32 = read_u32(record + 16);
        entry.compressed_size = read_u32(record + 20);
        entry.uncompressed_size = read_u32(record + 24);
        const std::uint16_t disk = read_u16(record + 34);
        entry.external_attributes = read_u32(record + 38);
        entry.local_header_offset = read_u32(record + 42);
        entry.name.assign(reinterpret_cast<const char*>(record + kCentralSize), name_length);

        // A field at its largest value means that the real one is in the zip64 extra field. This
        // has to be worked out before apply_extra_fields overwrites the entry's values.
        const Zip64Needs needs{entry.uncompressed_size == 0xFFFFFFFF, entry.compressed_size == 0xFFFFFFFF,
                               entry.local_header_offset == 0xFFFFFFFF, disk == 0xFFFF};
        if (disk != 0 && !needs.disk) {
            error = "central directory record " + std::to_string(index) + ": entry starts on another disk";
            return std::nullopt;
        }
        if (!apply_extra_fields(directory.subspan(at + kCentralSize + name_length, extra_length),
                                directory.subspan(at + kCentralSize, name_length), needs, entry, error)) {
            error = "central directory record " + std::to_string(index) + ": " + error;
            return std::nullopt;
        }
        // A 9-byte name with a 4-byte extra field and no comment moves on by 46 + 13 = 59 bytes.
        at += kCentralSize + name_length + extra_length + comment_length;
    }
    // Bytes left over may be records that the end record does not count and another reader might
    // list.
    if (at != directory.size()) {
        error = "central directory holds more than its " + std::to_string(extent->count) + " records";
        return std::nullopt;
    }
    return entries;
}

} // namespace zip_archive
