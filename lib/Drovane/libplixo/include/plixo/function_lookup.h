#pragma once

// Finding the native function that implements the guest function at a guest address.
//
// Translated code calls get_function for every indirect call and every call into another
// section, so the lookup is one probe sequence in an open-addressed table: no lock, no
// allocation, no pointer chasing through buckets.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "plixo/plixo_context.h"

namespace plixo {

// Guest address -> native function, with linear probing and backward-shift deletion (no
// tombstones, so a long run of loads and unloads never slows lookups down).
class FunctionLookupTable {
public:
    FunctionLookupTable();

    // The function at exactly `address`, or null.
    plixo_func* find(std::uint32_t address) const noexcept {
        for (std::size_t i = home_slot(address);; i = (i + 1) & mask_) {
            const Slot& slot = slots_[i];
            if (slot.func == nullptr) {
                return nullptr;
            }
            if (slot.address == address) {
                return slot.func;
            }
        }
    }

    // Inserts or replaces. A null function removes the entry: an address bound to nothing
    // must miss like any other unknown address rather than hand out a null call target.
    void assign(std::uint32_t address, plixo_func* func);

    // Returns whether an entry was removed.
    bool erase(std::uint32_t address);

    void clear();
    std::size_t size() const { return count_; }

private:
    struct Slot {
        std::uint32_t address;
        plixo_func* func; // null marks an empty slot
    };

    std::size_t home_slot(std::uint32_t address) const noexcept {
        // Fibonacci hashing: guest functions sit at word-aligned, clustered addresses, and
        // the high bits of the product spread them over the whole table.
        return static_cast<std::size_t>((std::uint64_t{address} * 0x9E3779B97F4A7C15ull) >> shift_);
    }
    void rehash(std::size_t capacity);

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    unsigned shift_ = 64;
    std::size_t count_ = 0;
};

// The native function loaded at guest address `vram` (game, patch or mod function). A miss
// means the game jumped somewhere no translated code exists: it prints
// "Failed to find function at 0x<vram>" and ends the process with status 1.
plixo_func* get_function(std::uint32_t vram);

using FunctionLookup = plixo_func* (*)(std::uint32_t vram);

// The lookup every piece of translated code calls by address with: the game's code, game
// functions translated again for mod hooks, and mod code, so that a call reaches the same
// function whoever makes it. get_function until the game glue installs its own, which first
// translates addresses outside KSEG0 as the console's TLB would. Installed during start-up,
// before any guest code runs.
void set_call_lookup(FunctionLookup lookup);
FunctionLookup call_lookup();

namespace overlays {

// Binds (or rebinds) one guest address; the mod loader binds each mod function this way.
void bind_function_vram(std::uint32_t vram, plixo_func* func);

} // namespace overlays
} // namespace plixo
