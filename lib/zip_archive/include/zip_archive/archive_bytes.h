#pragma once

// Where an archive's bytes are read from: memory the caller keeps alive and unchanged while it
// is read, or a file read at offsets. A file may shrink under us (another program truncates it
// in place): every read says whether it got its bytes, so such a file fails a read and never
// faults the way a mapping of it would.

#include <atomic>
#include <cstdint>
#include <span>
#include <type_traits>

#include "platform/read_only_file.h"

namespace zip_archive {

class ArchiveBytes {
public:
    ArchiveBytes(std::span<const std::uint8_t> memory) : memory_(memory), size_(memory.size()) {}
    template <typename Bytes>
    requires std::is_convertible_v<const Bytes&, std::span<const std::uint8_t>> ArchiveBytes(const Bytes& memory)
        : ArchiveBytes(std::span<const std::uint8_t>(memory)) {}
    // The file stays open and unmoved while this is in use.
    explicit ArchiveBytes(const platform::ReadOnlyFile& file) : file_(&file), size_(file.size()) {}

    std::uint64_t size() const { return size_; }
    // The bytes of an archive in memory, in place; null for a file.
    const std::uint8_t* memory() const { return file_ == nullptr ? memory_.data() : nullptr; }
    // Copies [offset, offset + out.size()) into `out`; false when any of it lies outside the
    // archive or cannot be read.
    bool read(std::uint64_t offset, std::span<std::uint8_t> out) const;
    // Adds the size of every read that lies inside the archive, through this and its copies, to
    // `counter`, which outlives them: how much of an archive its reader took. Data that readers
    // use in place in memory is not read, so not counted.
    void count_reads(std::atomic<std::uint64_t>& counter) { read_bytes_ = &counter; }

private:
    std::span<const std::uint8_t> memory_;
    const platform::ReadOnlyFile* file_ = nullptr;
    std::uint64_t size_ = 0;
    std::atomic<std::uint64_t>* read_bytes_ = nullptr;
};

} // namespace zip_archive
