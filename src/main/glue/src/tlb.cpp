/*
 * Keeps a page table for guest addresses below 0x80000000 and turns guest addresses into
 * sign-extended KSEG0 values. osMapTLB passes its arguments to map_entry, which writes the table
 * through set_pages, and translate reads it back. The table is filled on first use, by whichever
 * thread gets there first. An address without a mapping is reported once per page, up to a limit,
 * and is redirected to a scratch page so that the access can go on. Calls by address take the same
 * path through get_function_through_tlb, with optional logging.
 */
#include "glue/tlb.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/virtual_memory.h"
#include "plixo/function_lookup.h"

namespace glue {
namespace {

constexpr std::uint32_t kKsegMask = 0xE0000000u;
constexpr std::uint32_t kKseg1ToKseg0 = 0x20000000u;
constexpr std::uint32_t kKuserLimit = 0x80000000u;
constexpr std::uint32_t kPageOffsetMask = kTlbPageSize - 1;
constexpr std::uint32_t kPageShift = 12;
// The smallest TLB page pair: mask 0 maps two 4 KiB pages.
constexpr std::uint32_t kPagePairBase = 0x2000u;
constexpr std::size_t kGameCallStackRange = 0x4000;
constexpr int kMaxLoggedCalls = 200;
constexpr std::uint32_t kLoggedCallWords = 6;

std::atomic<GameCallStackDumper> game_call_stack_dumper{nullptr};

// MIPS keeps 32-bit addresses sign-extended in 64-bit registers, so 0x80001000 becomes
// 0xFFFFFFFF80001000.
std::int64_t as_register_value(std::uint32_t kseg0_address) {
    return static_cast<std::int64_t>(plixo::sign_extend_32(kseg0_address));
}

} // namespace

TlbOptions TlbOptions::from_environment() {
    TlbOptions options;
    options.log_maps = std::getenv("QX_LOG_TLB") != nullptr;
    options.log_calls = std::getenv("QX_LOG_TLB_CALLS") != nullptr;
    return options;
}

Tlb::Tlb(TlbOptions options) : options_(options) {}

Tlb::~Tlb() = default;

// The acquire load pairs with the release store in fill_page_table, so a non-null pointer means a
// filled table. Threads that race on first use wait in call_once, and the second load then finds
// the pointer.
Tlb::PageTable* Tlb::page_table() {
    PageTable* table = table_.load(std::memory_order_acquire);
    if (table == nullptr) [[unlikely]] {
        std::call_once(fill_once_, [this] { fill_page_table(); });
        table = table_.load(std::memory_order_acquire);
    }
    return table;
}

// The pointer is stored last, with release order. Publishing it before the loop would let another
// thread read entries that are not yet marked unmapped.
void Tlb::fill_page_table() {
    storage_ = std::make_unique<PageTable[]>(kTlbPageTableEntries);
    for (std::size_t i = 0; i < kTlbPageTableEntries; i++) {
        storage_[i].store(kUnmappedPage, std::memory_order_relaxed);
    }
    table_.store(storage_.get(), std::memory_order_release);
}

std::uint32_t Tlb::page_entry(std::uint32_t address) {
    if (address >= kKuserLimit) {
        return kUnmappedPage;
    }
    return page_table()[address >> kPageShift].load(std::memory_order_relaxed);
}

// Passing kUnmappedPage as the physical address clears the range. Otherwise start 0x00400000,
// length 0x2000 and physical 0x00100000 set entry 0x400 to 0x00100000 and entry 0x401 to
// 0x00101000.
void Tlb::set_pages(std::uint32_t start, std::uint32_t length, std::uint32_t physical) {
    PageTable* table = page_table();
    // 64-bit sums: a range that runs past the top of the address space or a physical address
    // near 4 GiB must not wrap around onto low pages.
    for (std::uint64_t offset = 0; offset < length; offset += kTlbPageSize) {
        const std::uint64_t page = std::uint64_t{start} + offset;
        if (page >= kKuserLimit) {
            break; // pages ascend: every later one is outside KUSEG too
        }
        std::uint32_t value = kUnmappedPage;
        if (physical != kUnmappedPage) {
            const std::uint64_t physical_page = (std::uint64_t{physical} + offset) & ~std::uint64_t{kPageOffsetMask};
            // A physical page outside guest memory would give a host address outside the
            // RDRAM window; such a page stays unmapped, so accesses land in the scratch page.
            if (physical_page < platform::kRdramWindowSize) {
                value = static_cast<std::uint32_t>(physical_page);
            }
        }
        table[page >> kPageShift].store(value, std::memory_order_relaxed);
    }
}

void Tlb::map_entry(std::uint8_t* rdram, std::uint32_t index, std::uint32_t page_mask, std::uint32_t vaddr,
                    std::uint32_t even_physical, std::uint32_t odd_physical) {
    page_table();
    rdram_ = rdram;
    // An index past the table wraps around, which needs kTlbEntryCount to be a power of two.
    index &= kTlbEntryCount - 1;

    if (options_.log_maps) {
        std::fprintf(stderr, "[qx] osMapTLB(%u, mask 0x%X, vaddr 0x%08X -> 0x%08X / 0x%08X)\n", index, page_mask, vaddr,
                     even_physical, odd_physical);
    }

    // The mask gives the size of the whole pair: mask 0 gives a span of 0x2000 and halves of
    // 0x1000, mask 0x6000 gives a span of 0x8000 and halves of 0x4000.
    const std::uint32_t span = page_mask + kPagePairBase;
    const std::uint32_t half = span >> 1;

    TlbEntry& entry = entries_[index];
    // The old range has to be cleared before the new one is written. In the other order,
    // overlapping pages would lose their new mapping.
    if (entry.size != 0) {
        set_pages(entry.vaddr, entry.size, kUnmappedPage);
    }
    entry = TlbEntry{vaddr, span & ~1u};

    if (even_physical != kNoPhysicalPage) {
        set_pages(vaddr, half, even_physical);
    }
    if (odd_physical != kNoPhysicalPage) {
        // The sum is in 64 bits so that a high vaddr cannot wrap to page 0. With vaddr 0x7FFFF000
        // and half 0x1000 the odd page would start at 0x80000000, outside KUSEG, and is skipped.
        const std::uint64_t odd_start = std::uint64_t{vaddr} + half;
        if (odd_start < kKuserLimit) {
            set_pages(static_cast<std::uint32_t>(odd_start), half, odd_physical);
        }
    }
}

// KSEG0 input is not recognised here and would be reported as unmapped, so callers must filter it
// out first.
std::int64_t Tlb::translate(std::uint32_t address, const void* caller) {
    if ((address & kKsegMask) == plixo::kKseg1Base) {
        return as_register_value(address - kKseg1ToKseg0);
    }
    if (address < kKuserLimit) {
        const std::uint32_t entry = page_table()[address >> kPageShift].load(std::memory_order_relaxed);
        if (entry != kUnmappedPage) [[likely]] {
            // Entries are page-aligned, so OR can join the parts: entry 0x00101000 and address
            // 0x00401234 give 0x80101234.
            return as_register_value(plixo::kKseg0Base | entry | (address & kPageOffsetMask));
        }
    }
    report_unmapped(address, caller);
    // The page offset is kept, so neighbouring accesses stay apart within the scratch page.
    return as_register_value(kUnmappedScratchPage | (address & kPageOffsetMask));
}

void Tlb::report_unmapped(std::uint32_t address, const void* caller) {
    std::lock_guard<std::mutex> lock(unmapped_mutex_);
    // Once the set holds the last reportable page, no new page can ever be reported again, so
    // it stops growing: a stray pointer sweeping guest memory costs no memory.
    if (unmapped_pages_seen_.size() >= kMaxReportedUnmappedPages) {
        return;
    }
    if (!unmapped_pages_seen_.insert(address >> kPageShift).second) {
        return;
    }
    std::fprintf(stderr, "[qx] access to unmapped virtual address 0x%08X (caller %p)\n", address, caller);
    if (GameCallStackDumper dumper = game_call_stack_dumper.load(std::memory_order_acquire)) {
        // The address of this local tells the dumper where the current stack is.
        int stack_marker = 0;
        dumper(caller, &stack_marker, kGameCallStackRange);
    }
    std::fflush(stderr);
}

std::int64_t Tlb::translate_call(std::uint32_t address, const void* caller) {
    const std::int64_t result = translate(address, caller);
    // The count stops at the limit instead of running on for the whole session.
    if (!options_.log_calls || call_log_count_ >= kMaxLoggedCalls) {
        return result;
    }
    call_log_count_++;
    const std::uint32_t target = static_cast<std::uint32_t>(result);
    std::string line(128, '\0');
    int length =
        std::snprintf(line.data(), line.size(), "[qx] call via 0x%08X -> 0x%08X (caller %p)", address, target, caller);
    // Cuts the unused zero bytes, so that the words appended below follow the text directly.
    line.resize(static_cast<std::size_t>(length));
    if (rdram_ != nullptr) {
        line += " words:";
        for (std::uint32_t i = 0; i < kLoggedCallWords; i++) {
            const std::uint32_t word_address = target + 4 * i;
            std::uint32_t word_kseg0 = word_address;
            // The target is normally in KSEG0 already and must not go through translate, which
            // would report it as unmapped.
            if ((word_address & kKsegMask) != plixo::kKseg0Base) {
                word_kseg0 = static_cast<std::uint32_t>(translate(word_address, caller));
            }
            char word[16];
            std::snprintf(word, sizeof(word), " %08X", plixo::mem_u32(rdram_, word_kseg0));
            line += word;
        }
    }
    line += '\n';
    std::fputs(line.c_str(), stderr);
    return result;
}

// Created on first use, which is also when the environment is read, and not destroyed, so threads
// still running at exit can use it.
Tlb& process_tlb() {
    static Tlb* const tlb = new Tlb(TlbOptions::from_environment());
    return *tlb;
}

// Must not be inlined: the return address would then belong to an outer frame and the report would
// name the wrong caller.
__attribute__((noinline)) std::int64_t translate_virtual_address(std::uint32_t address) {
    return process_tlb().translate(address, __builtin_return_address(0));
}

__attribute__((noinline)) std::int64_t translate_call_address(std::uint32_t address) {
    return process_tlb().translate_call(address, __builtin_return_address(0));
}

plixo_func* get_function_through_tlb(std::uint32_t vram) {
    if ((vram & 0xE0000000u) != plixo::kKseg0Base) {
        vram = static_cast<std::uint32_t>(translate_call_address(vram));
    }
    return plixo::get_function(vram);
}

// The first four arguments arrive in r4 to r7. The fifth, the odd physical address, lies on the
// guest stack at offset 16.
void osMapTLB(std::uint8_t* rdram, plixo_context* ctx) {
    const std::uint32_t odd_address = resolve_guest_address(static_cast<std::uint32_t>(ctx->r29) + 16);
    const std::uint32_t odd_physical = plixo::mem_u32(rdram, odd_address);
    process_tlb().map_entry(rdram, static_cast<std::uint32_t>(ctx->r4), static_cast<std::uint32_t>(ctx->r5),
                            static_cast<std::uint32_t>(ctx->r6), static_cast<std::uint32_t>(ctx->r7), odd_physical);
}

void qx_osVirtualToPhysical(std::uint8_t* /*rdram*/, plixo_context* ctx) {
    std::uint32_t address = static_cast<std::uint32_t>(ctx->r4);
    // KSEG0 and KSEG1 are direct-mapped: their physical address is the low 29 bits.
    if ((address & 0xC0000000u) != plixo::kKseg0Base) {
        address = static_cast<std::uint32_t>(translate_virtual_address(address));
    }
    ctx->r2 = address & 0x1FFFFFFFu;
}

void set_game_call_stack_dumper(GameCallStackDumper dumper) {
    game_call_stack_dumper.store(dumper, std::memory_order_release);
}

} // namespace glue
