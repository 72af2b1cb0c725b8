#pragma once

// The allocator behind the guest heap, on a range of memory that guest code can write.
//
// Sizes are rounded up to powers of two and free fragments sit in 32 size-class bins, so
// taking and releasing a block is a bit scan and a fixed number of list edits. All
// bookkeeping lives in the heap's own memory as 32-bit offsets from its start, which means
// guest code can overwrite it: every offset read from that memory is checked against the
// host-side handle before it is followed, and a release of anything that is not a live
// block is refused without touching the heap.

#include <cstddef>
#include <cstdint>

namespace plixo {

// Layout of the heap's memory. Offsets are relative to the heap start; 0 means "none",
// since no fragment can start there.
namespace heap_layout {
inline constexpr std::uint32_t kBinCount = 32;
// Header: bins[32], nonempty mask, capacity, allocated, peak allocated, peak request,
// 4 unused bytes, out-of-memory count (u64).
inline constexpr std::uint32_t kBinsOffset = 0;
inline constexpr std::uint32_t kMaskOffset = 128;
inline constexpr std::uint32_t kCapacityOffset = 132;
inline constexpr std::uint32_t kAllocatedOffset = 136;
inline constexpr std::uint32_t kPeakAllocatedOffset = 140;
inline constexpr std::uint32_t kPeakRequestOffset = 144;
inline constexpr std::uint32_t kOutOfMemoryCountOffset = 152;
inline constexpr std::uint32_t kHeaderSize = 160;
// Fragments tile [kHeaderSize, kHeaderSize + capacity); each starts with this header.
inline constexpr std::uint32_t kFragmentNextOffset = 0;
inline constexpr std::uint32_t kFragmentPrevOffset = 4;
inline constexpr std::uint32_t kFragmentSizeOffset = 8;
inline constexpr std::uint32_t kFragmentUsedOffset = 12; // one byte, then 3 unused
inline constexpr std::uint32_t kFragmentHeaderSize = 16;
// A free fragment keeps its bin links in the first bytes of its block.
inline constexpr std::uint32_t kFragmentNextFreeOffset = 16;
inline constexpr std::uint32_t kFragmentPrevFreeOffset = 20;
// Fragment starts and sizes are multiples of this, and no fragment is smaller.
inline constexpr std::uint32_t kGranule = 32;
inline constexpr std::uint32_t kMaxCapacity = 0x80000000u;
inline constexpr std::size_t kMinHeapSize = 192;
} // namespace heap_layout

// Host-side handle of a heap. It is the trusted part: the bounds every guest-written offset
// is checked against. An invalid handle (null base) has no blocks and hands out none.
struct Heap {
    std::uint8_t* base = nullptr;
    std::uint32_t capacity = 0;

    bool valid() const { return base != nullptr; }
};

struct HeapDiagnostics {
    std::uint32_t capacity = 0;
    std::uint32_t allocated = 0;
    std::uint32_t peak_allocated = 0;
    std::uint32_t peak_request = 0;
    std::uint64_t out_of_memory_count = 0;
};

// Why heap_free released a pointer or left it alone.
enum class HeapFreeResult {
    Released,
    Null,              // nothing to do
    OutsideHeap,       // not inside any block of the heap
    Misaligned,        // inside the heap but not the start of a block
    NotInUse,          // the block is already free (or was merged away)
    BrokenHeader,      // the block's own header is not a valid fragment header
    InconsistentLinks, // the neighbours do not point back at the block
    CorruptFreeList,   // a bin that the release would edit does not hold together
    CorruptHeapHeader, // the heap header no longer matches the handle
};

// Short text for a refused release, for log lines.
const char* describe_heap_free_result(HeapFreeResult result);

// Bytes available to fragments in a heap over `size` bytes (0 when the size is too small).
std::uint32_t heap_capacity_for(std::size_t size);

// Initialises a heap over [base, base + size): one free fragment of the whole capacity.
// Fails (invalid handle) when base is null or not 16-aligned, or size is under 192 bytes.
Heap heap_init(void* base, std::size_t size);

// The handle of a heap that heap_init set up earlier over the same range; touches nothing.
Heap heap_attach(void* base, std::size_t size);

// A block of at least `amount` bytes, 16-aligned, or null: for 0 bytes, when nothing fits,
// or when the bin it would come from is corrupted (which is logged).
void* heap_allocate(Heap heap, std::uint32_t amount);

// Releases a block and merges it with its free neighbours. Anything that is not a live
// block of this heap is refused and the heap is left exactly as it was.
HeapFreeResult heap_free(Heap heap, void* pointer);

// Consistency of the header's counters and bin mask (for checks and reports).
bool heap_invariants_hold(Heap heap);
HeapDiagnostics heap_diagnostics(Heap heap);

} // namespace plixo
