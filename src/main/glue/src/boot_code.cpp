/*
 * Does the work of the console's boot code and keeps the translated code in step with what the
 * game loads. on_game_init fills guest memory, unpacks the main code and sets the entry registers.
 * For a load, on_load_begin stores the ROM address, and on_segment_loaded on the same thread looks
 * it up in the installed tables. Known code gets its fixes and is mapped through
 * track_loaded_segment; other loads are at most logged and timed.
 */
#include "glue/boot_code.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "glue/profiling.h"
#include "glue/tlb.h"
#include "glue/translation_driver.h"
#include "plixo/overlays.h"
#include "plixo/pi.h"
#include "plixo/rdram.h"

namespace glue {
namespace {

constexpr std::uint32_t kRawRomKeyMask = 0x0FFFFFFFu;
constexpr int kMaxDataSegmentLines = 200;

// Ranges registered since the last game start. Game threads run one at a time, so the list
// and the data-segment line count need no lock.
std::vector<LoadedCodeSegment>& loaded_segments() {
    static auto* const segments = new std::vector<LoadedCodeSegment>;
    return *segments;
}
int data_segment_lines = 0;

// Hook 1 pairs with the hook 0 of the same host thread.
thread_local std::uint32_t current_load_rom = 0;

bool in_kseg0(std::uint32_t address) {
    return (address & 0xE0000000u) == plixo::kKseg0Base;
}

std::uint8_t& guest_byte(std::uint8_t* rdram, std::uint32_t address) {
    return plixo::mem_u8(rdram, resolve_guest_address(address));
}

const KnownCodeSegment* find_known_segment(std::uint32_t key) {
    for (const KnownCodeSegment& row : installed_game_code_tables().known_code_segments) {
        if (row.raw_rom == key) {
            return &row;
        }
    }
    return nullptr;
}

void apply_segment_load_fixes(std::uint8_t* rdram, std::uint32_t key, std::uint32_t vram) {
    for (const SegmentLoadFix& fix : installed_game_code_tables().segment_load_fixes) {
        if (fix.raw_rom != key || fix.vram != vram) {
            continue;
        }
        // A fix goes in only if every checked halfword holds its expected value, so a segment with
        // other contents stays as loaded. An empty check list passes.
        bool shipped = true;
        for (std::size_t i = 0; i < fix.check_addresses.size(); i++) {
            shipped = shipped && plixo::mem_u16(rdram, fix.check_addresses[i]) == fix.check_values[i];
        }
        if (shipped) {
            plixo::mem_u16(rdram, fix.patch_address) = fix.patch_value;
        }
    }
}

} // namespace

void on_game_init(std::uint8_t* rdram, plixo_context* ctx) {
    const GameBootLayout& boot = installed_game_code_tables().boot;
    plixo::rom_to_rdram(rdram, boot.cartridge_copy_guest, boot.cartridge_copy_physical, boot.cartridge_copy_size);
    // Must come before the decompression: clearing afterwards would wipe any unpacked code that
    // lies in these ranges.
    for (const auto& [start, end] : boot.cleared_ranges) {
        zero_guest_range(rdram, start, end);
    }
    const std::uint32_t size = decompress_boot_main(rdram);
    if (size != boot.expected_main_size) {
        std::fprintf(stderr, "[qx] main decompressed to 0x%X bytes, expected 0x%X\n", size, boot.expected_main_size);
    }
    loaded_segments().clear();
    std::fprintf(stderr, "[qx] boot: main decompressed (0x%X bytes), entering 0x%08X\n", size,
                 installed_game_code_tables().entry_vram);
    // Guest registers hold a 32-bit address sign-extended to 64 bits, so 0x80001000 becomes
    // 0xFFFFFFFF80001000.
    ctx->r29 = plixo::sign_extend_32(boot.entry_stack_pointer);
    ctx->r4 = boot.entry_a0;
    ctx->r5 = 0;
    ctx->r6 = 0;
}

std::uint32_t decompress_boot_main(std::uint8_t* rdram) {
    const GameBootLayout& boot = installed_game_code_tables().boot;
    return decompress_guest_stream(rdram, boot.main_stream, boot.main_destination);
}

// Each flag byte steers up to eight items from its top bit down: 0 copies one literal byte, 1
// copies earlier output. Only a pair with distance zero ends the stream, and the result is the
// number of bytes written.
std::uint32_t decompress_guest_stream(std::uint8_t* rdram, std::uint32_t source, std::uint32_t destination) {
    std::uint32_t src = source;
    std::uint32_t dst = destination;
    for (;;) {
        const std::uint8_t flags = guest_byte(rdram, src++);
        for (int bit = 7; bit >= 0; bit--) {
            if ((flags >> bit & 1) == 0) {
                guest_byte(rdram, dst++) = guest_byte(rdram, src++);
                continue;
            }
            const std::uint8_t b0 = guest_byte(rdram, src);
            const std::uint8_t b1 = guest_byte(rdram, src + 1);
            // Twelve bits, the high nibble of b0 above b1: bytes 0x12 0x34 give distance 0x134,
            // and the low nibble 2 gives length 3.
            const std::uint32_t distance = std::uint32_t{b0} >> 4 << 8 | b1;
            if (distance == 0) {
                return dst - destination;
            }
            std::uint32_t length;
            if ((b0 & 0x0F) != 0) {
                length = (b0 & 0x0Fu) + 1;
                src += 2;
            } else {
                // A zero low nibble moves the length to a third byte, for 17 to 272 bytes; the
                // short form covers 2 to 16.
                length = guest_byte(rdram, src + 2) + 0x11u;
                src += 3;
            }
            // Byte by byte: a distance below the length repeats what this copy just wrote.
            for (std::uint32_t i = 0; i < length; i++, dst++) {
                guest_byte(rdram, dst) = guest_byte(rdram, dst - distance);
            }
        }
    }
}

void zero_guest_range(std::uint8_t* rdram, std::uint32_t start, std::uint32_t end) {
    // A 32-bit counter could wrap to zero when the range ends near the top of the address space,
    // and the loop would not end. Whole words are cleared, even where the last one reaches past
    // the end.
    for (std::uint64_t address = start; address < end; address += 4) {
        plixo::mem_u32(rdram, resolve_guest_address(static_cast<std::uint32_t>(address))) = 0;
    }
}

void on_load_begin(std::uint32_t rom) {
    current_load_rom = rom;
    prof_load_begin();
}

void on_segment_loaded(std::uint8_t* rdram, std::uint32_t vram, std::uint32_t size) {
    const std::uint32_t key = current_load_rom & kRawRomKeyMask;
    const KnownCodeSegment* const row = find_known_segment(key);
    if (row == nullptr) {
        prof_load_end(key, vram, size, false);
        if (std::getenv("QX_LOG_LOADS") != nullptr && data_segment_lines++ < kMaxDataSegmentLines) {
            std::fprintf(stderr, "[qx] data segment rom 0x%08X (raw 0x%08X) -> 0x%08X (0x%X bytes)\n", key,
                         current_load_rom, vram, size);
        }
        return;
    }
    prof_load_end(key, vram, size, true);
    std::fprintf(stderr, "[qx] code segment rom 0x%08X -> 0x%08X (0x%X bytes)\n", key, vram, size);
    // A mismatch is logged and the load goes on. For rows outside KSEG0 the load address is
    // expected to differ from the table's, so only the size is compared.
    if (size != row->size || (in_kseg0(row->vram) && vram != row->vram)) {
        std::fprintf(stderr, "[qx] code segment rom 0x%08X loaded at 0x%08X size 0x%X (expected 0x%08X size 0x%X)\n",
                     key, vram, size, row->vram, row->size);
    }
    apply_segment_load_fixes(rdram, key, vram);
    // Code outside KSEG0 is tracked twice, at its table address here and at its load address
    // below.
    if (!in_kseg0(row->vram)) {
        track_loaded_segment(row->rom, row->vram, row->size);
    }
    track_loaded_segment(row->rom, vram, row->size);
}

void track_loaded_segment(std::uint32_t rom, std::uint32_t vram, std::uint32_t size) {
    std::vector<LoadedCodeSegment>& segments = loaded_segments();
    const std::uint32_t end = vram + size;
    for (auto it = segments.begin(); it != segments.end();) {
        // Both ranges are half-open, so segments that merely touch both stay. An overlapped one is
        // unmapped whole, even if the new load covers just part of it.
        if (it->vram < end && it->vram + it->size > vram) {
            plixo::overlays::unmap_sections(it->vram, it->size);
            it = segments.erase(it);
        } else {
            ++it;
        }
    }
    plixo::overlays::map_sections(rom, vram, size);
    segments.push_back({vram, size});
}

// The span views the live list, so a later tracked load or game start can invalidate it.
std::span<const LoadedCodeSegment> loaded_code_segments() {
    return loaded_segments();
}

} // namespace glue
