#pragma once

// The RDRAM bytes a workload needs, captured while its display list is interpreted: the game
// keeps running and may rewrite RDRAM before the workload is rendered, so the render side reads
// these copies, found by framebuffer-pair index and address, instead of RDRAM.
//
// One contiguous byte array per workload, grown by half again as much as needed and kept across
// resets, so a steady game allocates nothing per frame. The display-list thread appends while it
// builds the workload; the workload thread reads once the workload queue handed it over; nothing
// is appended again until the slot is reset, so there is no lock.

#include <cstdint>
#include <vector>

namespace Vaelo {

struct RDRAMSnapshot {
    // Framebuffer-pair index of the workload when the range was captured.
    std::uint32_t index = 0;
    // RDRAM address of the first byte.
    std::uint32_t address = 0;
    // Position of the bytes in the buffer's data.
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
};

class RDRAMSnapshotBuffer {
public:
    RDRAMSnapshotBuffer() { reset(); }

    // Forgets every capture; the data keeps its size.
    void reset();
    // Captures `size` bytes at RDRAM address `address`; `source` points at RDRAM base + address.
    // Bytes past the console's 8 MiB of RDRAM are not captured.
    void append(std::uint32_t index, std::uint32_t address, const std::uint8_t* source, std::uint32_t size);
    // The newest capture of `address` made at or before pair `index`, or null.
    const RDRAMSnapshot* find(std::uint32_t index, std::uint32_t address) const;
    // The captured bytes as RDRAM holds them (words in host order): the host byte of the
    // snapshot's address, in a copy of the whole words that hold the range, so the console's
    // bytes are found through the word order as in RDRAM. Valid until the next append.
    const std::uint8_t* data(const RDRAMSnapshot& snapshot) const { return data_.data() + snapshot.offset; }

    std::uint32_t usedBytes() const { return usedBytes_; }
    std::size_t capacity() const { return data_.size(); }
    const std::vector<RDRAMSnapshot>& snapshots() const { return snapshots_; }

private:
    std::uint32_t usedBytes_ = 0;
    std::vector<std::uint8_t> data_;
    std::vector<RDRAMSnapshot> snapshots_;
};

} // namespace Vaelo
