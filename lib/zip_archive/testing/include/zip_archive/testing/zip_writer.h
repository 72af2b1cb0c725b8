#pragma once

// A zip writer for test fixtures, written by hand so that it can write what no real tool
// would: any method number, duplicate names, lying sizes and offsets, broken headers, zip64
// records. Ordinary fixtures come from libzip (libzip_writer.h).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zip_archive::testing {

using Bytes = std::vector<std::uint8_t>;

struct WriterEntry {
    std::string name;
    Bytes data; // the bytes stored after the local header, already compressed
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;   // as declared in both headers
    std::uint64_t uncompressed_size = 0; // as declared in both headers
    std::uint16_t flags = 0x0800;        // names are UTF-8
    std::uint32_t external_attributes = 0;
    // Sizes and offset go through zip64 extra fields in both headers.
    bool zip64 = false;
    // The CRC-32 and sizes follow the data in a data descriptor (flag bit 3), as writers that
    // stream an archive put them; the local header holds zeros in their place.
    bool data_descriptor = false;
    Bytes central_extra; // after the zip64 field, when there is one
    Bytes local_extra;

    // Hostile variations of the local header.
    std::uint32_t local_signature = 0x04034B50;
    std::optional<std::string> local_name;              // a different name in the local header
    std::optional<std::uint16_t> local_name_length;     // a lying name length
    std::optional<std::uint16_t> local_extra_length;    // a lying extra-field length
    std::optional<std::uint64_t> central_header_offset; // where the central record says the header is
};

// Entries whose declared sizes and CRC match `content`.
WriterEntry stored_entry(std::string name, std::span<const std::uint8_t> content);
WriterEntry deflated_entry(std::string name, std::span<const std::uint8_t> content);
WriterEntry zstd_entry(std::string name, std::span<const std::uint8_t> content);
// A zstd entry of `head` followed by `zero_bytes` zeros, packed a mebibyte at a time so that the
// content is never whole in memory: gigabytes in a few kilobytes.
WriterEntry zstd_entry_of_zeros(std::string name, std::span<const std::uint8_t> head, std::uint64_t zero_bytes);

// Raw deflate (no zlib header) and a zstd frame of `content`.
Bytes deflate_raw(std::span<const std::uint8_t> content);
Bytes compress_zstd(std::span<const std::uint8_t> content);
Bytes to_bytes(std::string_view text);

// The zip64 extra field that carries all three values.
Bytes zip64_extra_field(std::uint64_t uncompressed, std::uint64_t compressed, std::uint64_t offset);
// A Unicode path field (0x7075) naming `utf8_name` for the stored name `stored_name`.
Bytes unicode_path_field(std::string_view stored_name, std::string_view utf8_name);
// The extra field that marks an AES-encrypted entry (method 99) and names its inner method.
Bytes aes_extra_field(std::uint16_t inner_method);

struct ArchiveOptions {
    std::string comment = {};
    // Write a zip64 end record and locator; the plain end record then saturates its fields.
    bool zip64_end = false;
    // Lies in the end record (the zip64 one when written).
    std::optional<std::uint64_t> declared_count = {};
    std::optional<std::uint64_t> declared_directory_offset = {};
    std::optional<std::uint64_t> declared_directory_size = {};
};

// Local headers and data in entry order, then the central directory and the end records.
Bytes write_zip(const std::vector<WriterEntry>& entries, const ArchiveOptions& options = {});

// How the records of write_shared_stream reach the one stream.
enum class SharedStream {
    // Every record names the first local header, written for `entry` under the first name.
    OneHeader,
    // Each record names a local header of its own name, nested in the extra field of the one
    // before, so that the data of every header begins at the same byte (at most about 1,500).
    NestedHeaders,
};

// An archive whose directory holds one record per name of `names`, each declaring `entry`'s
// method, sizes and CRC-32 and all of them reaching `entry`'s data. The writer also leaves an
// empty local header of each name after the stream, which no record names. `entry` has no zip64
// fields.
Bytes write_shared_stream(const WriterEntry& entry, const std::vector<std::string>& names, SharedStream shape);

} // namespace zip_archive::testing
