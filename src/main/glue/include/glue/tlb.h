#pragma once

// Software emulation of the console's TLB, and the translation of every guest address that is
// not a plain KSEG0 address into the KSEG0 address under which the byte lives in RDRAM.
//
// The game loads some segments somewhere in KSEG0 and then maps them with osMapTLB at a KUSEG
// address. The emulation keeps a flat page table with one entry per 4 KiB page of KUSEG, so
// translating a mapped address is one table load and two bit operations with no lock: it runs
// inside translated code for every memory access outside KSEG0.
//
// Translated addresses are returned as KSEG0 addresses sign-extended to 64 bits
// (0xFFFFFFFF80000000-0xFFFFFFFF9FFFFFFF), the form the RDRAM addressing rule adds to the base.
// An access that cannot be translated never fails: it lands in a scratch page near the top of
// guest memory and is reported once per page (the first 63 pages only).

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "plixo/plixo_context.h"
#include "plixo/rdram.h"

namespace glue {

// A page-table entry of a page that no TLB entry maps.
inline constexpr std::uint32_t kUnmappedPage = 0xFFFFFFFFu;
// osMapTLB's "this half is not mapped" physical address.
inline constexpr std::uint32_t kNoPhysicalPage = 0xFFFFFFFFu;
inline constexpr std::uint32_t kTlbEntryCount = 32;
inline constexpr std::uint32_t kTlbPageSize = 0x1000;
inline constexpr std::size_t kTlbPageTableEntries = std::size_t{0x80000000u} / kTlbPageSize;
// KSEG0 address of the page every unmapped access lands in: physical 0x1FFFE000, inside the
// 512 MiB the runtime makes accessible.
inline constexpr std::uint32_t kUnmappedScratchPage = 0x9FFFE000u;
inline constexpr std::size_t kMaxReportedUnmappedPages = 63;

struct TlbOptions {
    bool log_maps = false;  // QX_LOG_TLB: one line per osMapTLB
    bool log_calls = false; // QX_LOG_TLB_CALLS: the first 200 translated call targets

    // A variable counts as set when it exists, whatever its value.
    static TlbOptions from_environment();
};

struct TlbEntry {
    std::uint32_t vaddr = 0;
    std::uint32_t size = 0; // 0: the entry has never been used
};

// One emulated TLB: its 32 entries, the page table built from them and the set of unmapped
// pages already reported. The program has one (process_tlb()); tests make their own.
class Tlb {
public:
    explicit Tlb(TlbOptions options = {});
    ~Tlb();
    Tlb(const Tlb&) = delete;
    Tlb& operator=(const Tlb&) = delete;

    // osMapTLB: entry `index & 31` maps `page_mask + 0x2000` bytes at `vaddr`, the even half to
    // `even_physical` and the odd half to `odd_physical` (kNoPhysicalPage leaves that half as
    // it is). The entry's previous range is unmapped first. Pages at or above 0x80000000 are
    // skipped, and a page whose physical address lies outside guest memory stays unmapped.
    // `rdram` is remembered for the call log. Game threads only.
    void map_entry(std::uint8_t* rdram, std::uint32_t index, std::uint32_t page_mask, std::uint32_t vaddr,
                   std::uint32_t even_physical, std::uint32_t odd_physical);

    // The sign-extended KSEG0 address of the byte at `address` (anything outside KSEG0).
    // `caller` is the host code address named in the unmapped-access report. Any thread.
    std::int64_t translate(std::uint32_t address, const void* caller);

    // translate() plus the call log of QX_LOG_TLB_CALLS. Game threads only.
    std::int64_t translate_call(std::uint32_t address, const void* caller);

    // The page-table entry of a KUSEG address: the physical page, or kUnmappedPage.
    std::uint32_t page_entry(std::uint32_t address);

    TlbEntry entry(std::uint32_t index) const { return entries_[index % kTlbEntryCount]; }

private:
    using PageTable = std::atomic<std::uint32_t>;

    PageTable* page_table();
    void fill_page_table();
    void set_pages(std::uint32_t start, std::uint32_t length, std::uint32_t physical);
    void report_unmapped(std::uint32_t address, const void* caller);

    const TlbOptions options_;

    // Filled with kUnmappedPage exactly once, by the first osMapTLB or KUSEG translation,
    // whichever thread gets there first; `table_` is published (release) only after the fill,
    // so a reader that sees it sees every entry. Entries are atomics because other threads
    // (the RSP interpreter, the UI) translate while a game thread maps.
    std::once_flag fill_once_;
    std::unique_ptr<PageTable[]> storage_;
    std::atomic<PageTable*> table_{nullptr};

    // Touched only by game threads, which run one at a time.
    std::array<TlbEntry, kTlbEntryCount> entries_{};
    std::uint8_t* rdram_ = nullptr;
    int call_log_count_ = 0;

    // Serialises the unmapped-access reports, so two threads reporting at once do not
    // interleave their lines.
    std::mutex unmapped_mutex_;
    std::unordered_set<std::uint32_t> unmapped_pages_seen_;
};

// The program's TLB, created at first use with the environment's flags and never destroyed
// (threads may still translate while the process exits).
Tlb& process_tlb();

// The address translator handed to the native-code generator: callers use KSEG0 addresses
// directly and pass only addresses outside 0x80000000-0x9FFFFFFF. KSEG1 maps to KSEG0 by
// subtracting 0x20000000, KUSEG goes through the page table, anything else is unmapped.
std::int64_t translate_virtual_address(std::uint32_t address);

// The translation of indirect call targets, with the optional call log.
std::int64_t translate_call_address(std::uint32_t address);

// The function lookup of all translated code (the game's, game functions translated again for
// mod hooks, mods') and of mod UI callbacks: a call target outside KSEG0 is first translated
// as a call address, then looked up with plixo::get_function. A miss ends the process.
plixo_func* get_function_through_tlb(std::uint32_t vram);

// A guest address "through translation": KSEG0 addresses as they are, all others translated.
inline std::uint32_t resolve_guest_address(std::uint32_t address) {
    if ((address & 0xE0000000u) == plixo::kKseg0Base) {
        return address;
    }
    return static_cast<std::uint32_t>(translate_virtual_address(address));
}

// Native replacements of the console-library routines (signature of a translated function).
// osMapTLB: a0 index, a1 page mask, a2 virtual address, a3 even physical page, the u32 at
// guest sp + 16 the odd physical page. v0 is left untouched.
void osMapTLB(std::uint8_t* rdram, plixo_context* ctx);
// a0 a guest address; v0 its physical address (below 0x20000000).
void qx_osVirtualToPhysical(std::uint8_t* rdram, plixo_context* ctx);

// The crash reporter's game call stack, printed after an unmapped-access line. Until one is
// installed nothing is printed there.
using GameCallStackDumper = void (*)(const void* code, const void* stack, std::size_t range);
void set_game_call_stack_dumper(GameCallStackDumper dumper);

} // namespace glue
