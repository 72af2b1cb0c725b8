/*
 * Finds native functions by guest address. The table uses open addressing with linear probing over
 * a power-of-two number of slots, where a null func marks an empty slot. Separately, get_function
 * asks the overlay registry and ends the process on a miss, and an atomic pointer selects the
 * lookup that calls use, with get_function as the default.
 */
#include "plixo/function_lookup.h"

#include <atomic>
#include <cstdio>
#include <utility>

#include "overlays_exit.h"
#include "plixo/overlays.h"

namespace plixo {
namespace {

constexpr std::size_t kInitialCapacity = 64;

std::atomic<FunctionLookup> installed_call_lookup{&get_function};

} // namespace

FunctionLookupTable::FunctionLookupTable() {
    rehash(kInitialCapacity);
}

void FunctionLookupTable::rehash(std::size_t capacity) {
    // The new slots, mask and shift must all be set before entries are reinserted, because assign
    // probes with them. For 64 slots the loop takes the shift from 64 to 58.
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(capacity, Slot{0, nullptr}));
    mask_ = capacity - 1;
    shift_ = 64;
    for (std::size_t c = capacity; c > 1; c >>= 1) {
        shift_--;
    }
    // assign counts each entry again as it goes back in.
    count_ = 0;
    for (const Slot& slot : old) {
        if (slot.func != nullptr) {
            assign(slot.address, slot.func);
        }
    }
}

void FunctionLookupTable::assign(std::uint32_t address, plixo_func* func) {
    if (func == nullptr) {
        erase(address);
        return;
    }
    // At most half full, so every probe sequence ends at an empty slot.
    if ((count_ + 1) * 2 > slots_.size()) {
        rehash(slots_.size() * 2);
    }
    for (std::size_t i = home_slot(address);; i = (i + 1) & mask_) {
        Slot& slot = slots_[i];
        if (slot.func == nullptr) {
            slot = {address, func};
            count_++;
            return;
        }
        if (slot.address == address) {
            slot.func = func;
            return;
        }
    }
}

bool FunctionLookupTable::erase(std::uint32_t address) {
    std::size_t hole = home_slot(address);
    // Empty slots carry address 0, so the func check keeps a search for address 0 from matching
    // one.
    while (slots_[hole].address != address || slots_[hole].func == nullptr) {
        if (slots_[hole].func == nullptr) {
            return false;
        }
        hole = (hole + 1) & mask_;
    }
    // Pull later entries of the probe run back into the hole when their home lies at or
    // before it, so no lookup ever meets an empty slot before its entry.
    for (std::size_t next = (hole + 1) & mask_; slots_[next].func != nullptr; next = (next + 1) & mask_) {
        const std::size_t home = home_slot(slots_[next].address);
        // Distances wrap with the mask. With 64 slots, hole 63 and next 1, an entry with home 62
        // moves (3 >= 2), while one with home 0 stays (1 < 2).
        if (((next - home) & mask_) >= ((next - hole) & mask_)) {
            slots_[hole] = slots_[next];
            hole = next;
        }
    }
    slots_[hole] = Slot{0, nullptr};
    count_--;
    return true;
}

// Capacity is kept, so mask and shift remain valid.
void FunctionLookupTable::clear() {
    for (Slot& slot : slots_) {
        slot = Slot{0, nullptr};
    }
    count_ = 0;
}

plixo_func* get_function(std::uint32_t vram) {
    if (plixo_func* func = overlays::process_registry().find_function(vram)) {
        return func;
    }
    std::fprintf(stderr, "Failed to find function at 0x%08X\n", vram);
    overlays::end_process(1);
}

void set_call_lookup(FunctionLookup lookup) {
    // Null restores the default. Relaxed order publishes only the pointer, not any data the new
    // lookup relies on.
    installed_call_lookup.store(lookup != nullptr ? lookup : &get_function, std::memory_order_relaxed);
}

FunctionLookup call_lookup() {
    return installed_call_lookup.load(std::memory_order_relaxed);
}

namespace overlays {

void bind_function_vram(std::uint32_t vram, plixo_func* func) {
    process_registry().bind_function_vram(vram, func);
}

} // namespace overlays
} // namespace plixo
