#include "plixo/guest_heap.h"

#include <cstdint>
#include <cstdio>
#include <optional>

#include "platform/virtual_memory.h"
#include "plixo/export_registry.h"
#include "plixo/guest_heap_allocator.h"
#include "plixo/rdram.h"

namespace plixo {
namespace {

// The heap runs to the end of the RDRAM window.
constexpr auto kWindowSize = static_cast<std::uint32_t>(platform::kRdramWindowSize);

// The heap's RDRAM offset: the one piece of heap state kept outside guest memory. Its
// handle (and with it the bounds every guest-written offset is checked against) is
// derived from this on each call.
std::optional<std::uint32_t> heap_offset;

Heap guest_heap(std::uint8_t* rdram) {
    if (!heap_offset) {
        return {};
    }
    return heap_attach(rdram + *heap_offset, kWindowSize - *heap_offset);
}

std::uint32_t guest_address_of(std::uint8_t* rdram, const void* host) {
    return kKseg0Base +
           static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(host) - reinterpret_cast<std::uintptr_t>(rdram));
}

void release(std::uint8_t* rdram, void* block) {
    const HeapFreeResult result = heap_free(guest_heap(rdram), block);
    if (result != HeapFreeResult::Released && result != HeapFreeResult::Null) {
        std::fprintf(stderr, "[WARN] Ignoring free of 0x%08X: %s\n", guest_address_of(rdram, block),
                     describe_heap_free_result(result));
    }
}

void plixo_alloc(std::uint8_t* rdram, plixo_context* ctx) {
    ctx->r2 = sign_extend_32(guest_alloc_address(rdram, static_cast<std::uint32_t>(ctx->r4)));
}

void plixo_free(std::uint8_t* rdram, plixo_context* ctx) {
    guest_free_address(rdram, static_cast<std::uint32_t>(ctx->r4));
}

} // namespace

void setup_guest_heap(std::uint8_t* rdram, std::uint32_t start) {
    const std::uint32_t offset = rdram_offset((start + 15u) & ~15u);
    const std::uint32_t size = kWindowSize - offset;
    std::printf("Initializing plixo heap at offset 0x%08X with size 0x%08X\n", offset, size);
    heap_offset.reset();
    // A start outside the window (or too close to its end) leaves no heap, rather than one
    // whose bookkeeping would run past the window.
    if (offset < kWindowSize && heap_init(rdram + offset, size).valid()) {
        heap_offset = offset;
    } else {
        std::fprintf(stderr, "[WARN] No guest heap: 0x%08X is not a usable heap start\n", start);
    }
}

void* guest_alloc(std::uint8_t* rdram, std::uint32_t amount) {
    return heap_allocate(guest_heap(rdram), amount);
}

void guest_free(std::uint8_t* rdram, void* block) {
    release(rdram, block);
}

std::uint32_t guest_alloc_address(std::uint8_t* rdram, std::uint32_t amount) {
    void* block = guest_alloc(rdram, amount);
    return block == nullptr ? 0 : guest_address_of(rdram, block);
}

void guest_free_address(std::uint8_t* rdram, std::uint32_t address) {
    if (address == 0) {
        return;
    }
    // Formed as an integer: a stray address need not point into RDRAM, and the heap only
    // compares it against its own range before anything is read through it.
    release(rdram, reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(rdram) + rdram_offset(address)));
}

void register_heap_exports() {
    overlays::register_export("plixo_alloc", plixo_alloc);
    overlays::register_export("plixo_free", plixo_free);
}

} // namespace plixo
