/*
 * Serves the game's cartridge bus requests: reads of the ROM, and reads and writes of SRAM saves.
 * The native entry points turn guest arguments into a physical address and hand it to do_dma,
 * where pi_transfer picks ROM or save memory by address and the result is posted to the game's
 * queue. osEPiReadIo_plixo is the exception, copying one ROM word with no message. Transfers run
 * to completion on the calling thread, and guest buffers are resolved before any byte moves.
 */
#include "plixo/pi.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "plixo/guest_range.h"
#include "plixo/native_args.h"
#include "plixo/rdram.h"
#include "plixo/rom_image.h"
#include "plixo/save.h"
#include "plixo/save_type.h"
#include "thalvix/error.h"
#include "thalvix/message_queue.h"
#include "thalvix/ultra_types.h"

namespace plixo {
namespace {

constexpr const char* kPiSource = "lib/Drovane/libplixo/src/pi";
constexpr int kSramReadLine = 282;
constexpr int kSramWriteLine = 299;
constexpr int kPiRawStubLine = 381;
constexpr int kEPiRawStubLine = 398;

// PI addresses are 29-bit physical addresses.
constexpr std::uint32_t kPhysicalMask = 0x1FFFFFFFu;

// Both are addresses in the uncached segment, as the game expects to find them in a handle. Masked
// with kPhysicalMask they become 0x10000000 and 0x06000000.
constexpr std::uint32_t kCartBaseAddress = 0xB0000000u;
constexpr std::uint32_t kDriveRomBaseAddress = 0xA6000000u;

// Fills a handle in guest memory and returns its guest address, which the init calls pass on as
// their result. Only these three fields are written; the rest of the record keeps what guest
// memory held.
std::uint32_t write_handle(std::uint8_t* rdram, std::uint32_t address, std::uint8_t type, std::uint32_t base) {
    OSPiHandle& handle = thalvix::guest_struct<OSPiHandle>(rdram, address);
    handle.type = type;
    handle.baseAddress = base;
    handle.domain = 0;
    return address;
}

[[noreturn]] void sram_not_allowed(int line) {
    thalvix::report_error("Attempted to use SRAM saving with other save type");
    thalvix::fatal_exit(kPiSource, line, "do_dma", 1);
}

[[noreturn]] void raw_dma_stub(const char* name, int line) {
    std::string message = std::string("Stub `") + name +
                          "` function called!\n"
                          "Most games do not call this function directly, which means the libultra function\n"
                          "that uses this function was not properly named.\n\n"
                          "Please make sure that every libultra function of the translated game has been "
                          "identified. If they all have been, report this problem to the project's maintainers "
                          "together with the game and the steps that lead to it."
                          "\n\nThe application will close now, bye and good luck!";
    thalvix::report_error(message.c_str());
    thalvix::fatal_exit(kPiSource, line, name, 1);
}

// The guest buffer of a transfer; a buffer outside guest memory drops the transfer.
std::optional<std::uint32_t> dma_buffer(std::uint32_t dram_address, std::uint32_t size, const char* direction) {
    // The whole range is resolved, not just its first byte, so a transfer is either done in full
    // or not at all.
    const auto resolved = resolve_guest_range(dram_address, size);
    if (!resolved) {
        std::fprintf(stderr, "[WARN] PI DMA %s RDRAM address 0x%08X (0x%X bytes) outside guest memory, dropped\n",
                     direction, dram_address, size);
    }
    return resolved;
}

// A nonzero direction writes from RDRAM to the cartridge, zero reads into RDRAM. Addresses from
// kPiSramBase up to kPiRomBase count as SRAM, so the ROM test has to come first: a ROM address
// would also pass the SRAM one.
void pi_transfer(std::uint8_t* rdram, std::uint32_t dram_address, std::uint32_t physical, std::uint32_t size,
                 std::uint32_t direction) {
    if (direction != 0) {
        if (physical >= kPiRomBase) {
            thalvix::report_error("ROM DMA write unimplemented");
            thalvix::fatal_exit(kPiSource, __LINE__, "do_dma", 1);
        }
        if (physical < kPiSramBase) {
            std::fprintf(stderr, "[WARN] PI DMA write to unknown region, phys address 0x%08X\n", physical);
            return;
        }
        // Checked before the buffer, so a game with another save type ends here even when its
        // buffer would have been dropped.
        if (!sram_allowed()) {
            sram_not_allowed(kSramWriteLine);
        }
        if (const auto guest = dma_buffer(dram_address, size, "from")) {
            save_write(rdram, *guest, physical - kPiSramBase, size);
        }
        return;
    }
    if (physical >= kPiRomBase) {
        if (const auto guest = dma_buffer(dram_address, size, "to")) {
            rom_to_rdram(rdram, *guest, physical, size);
        }
        return;
    }
    if (physical < kPiSramBase) {
        std::fprintf(stderr, "[WARN] PI DMA read from unknown region, phys address 0x%08X\n", physical);
        return;
    }
    if (!sram_allowed()) {
        sram_not_allowed(kSramReadLine);
    }
    if (const auto guest = dma_buffer(dram_address, size, "to")) {
        save_read(rdram, *guest, physical - kPiSramBase, size);
    }
}

} // namespace

// Expects `guest` already resolved for `length` bytes and `physical` at or above kPiRomBase, since
// the offset is an unsigned difference. Exactly `length` bytes are written, whatever the size of
// the image.
void rom_to_rdram(std::uint8_t* rdram, std::uint32_t guest, std::uint32_t physical, std::uint32_t length) {
    const std::span<const std::uint8_t> rom = rom_image();
    const std::uint64_t offset = physical - kPiRomBase;
    // With a 0x1000-byte image, offset 0xFF0 and length 0x20, 0x10 bytes are copied and the other
    // 0x10 are zeroed. The comparison also keeps the subtraction from wrapping when the offset
    // lies past the end.
    const std::uint32_t available =
        offset < rom.size() ? static_cast<std::uint32_t>(std::min<std::uint64_t>(length, rom.size() - offset)) : 0;
    // The offset is added only when there is something to copy, so no pointer past the image is
    // formed.
    const std::uint8_t* source = rom.data() + (available != 0 ? offset : 0);
    const std::uint32_t base = rdram_offset(guest);

    // Guest byte A lives at host byte A ^ 3, so a whole aligned guest word is the
    // byte-swapped big-endian ROM word: copy the unaligned head and tail byte by byte and
    // the rest a word at a time.
    std::uint32_t i = 0;
    // With base 0x1002, the first two bytes go to host bytes 0x1001 and 0x1000, and the word loop
    // starts at 0x1004.
    for (; i < available && ((base + i) & 3u) != 0; i++) {
        rdram[(base + i) ^ 3u] = source[i];
    }
    for (; i + 4 <= available; i += 4) {
        std::uint32_t word;
        // Only the RDRAM side is aligned by now; the ROM side may not be, hence memcpy rather than
        // a word load.
        std::memcpy(&word, source + i, sizeof(word));
        word = __builtin_bswap32(word);
        std::memcpy(rdram + base + i, &word, sizeof(word));
    }
    for (; i < available; i++) {
        rdram[(base + i) ^ 3u] = source[i];
    }
    // Past the end of the image the bus reads nothing back.
    for (; i < length; i++) {
        rdram[(base + i) ^ 3u] = 0;
    }
}

// The copy is finished before the message is sent, so a thread woken by the queue finds its data
// in place. The send does not block, so a full queue cannot stall the caller.
void do_dma(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t dram_address, std::uint32_t physical,
            std::uint32_t size, std::uint32_t direction) {
    pi_transfer(rdram, dram_address, physical, size, direction);
    // Posted for dropped requests too: the game waits for it and would hang otherwise.
    thalvix::send_mesg(rdram, queue, 0, thalvix::kMesgNoBlock);
}

void osCartRomInit_plixo(std::uint8_t* rdram, plixo_context* ctx) {
    set_native_result(ctx, static_cast<std::int32_t>(write_handle(rdram, kCartHandleAddress, 0, kCartBaseAddress)));
}

void osDriveRomInit_plixo(std::uint8_t* rdram, plixo_context* ctx) {
    set_native_result(ctx,
                      static_cast<std::int32_t>(write_handle(rdram, kDriveRomHandleAddress, 1, kDriveRomBaseAddress)));
}

// Nothing to start: do_dma carries out each transfer on the thread that asks for it.
void osCreatePiManager_plixo(std::uint8_t* /*rdram*/, plixo_context* /*ctx*/) {}

void osEPiStartDma_plixo(std::uint8_t* rdram, plixo_context* ctx) {
    const OSPiHandle& handle = thalvix::guest_struct<OSPiHandle>(rdram, ctx->r4);
    const OSIoMesg& mesg = thalvix::guest_struct<OSIoMesg>(rdram, ctx->r5);
    // OR rather than addition, so a device address that already holds the base is unchanged by it:
    // 0x1000 and 0xB0001000 both give 0x10001000 with the cartridge handle.
    const std::uint32_t physical = (mesg.devAddr | handle.baseAddress) & kPhysicalMask;
    do_dma(rdram, mesg.retQueue, mesg.dramAddr, physical, mesg.size, native_arg(ctx, 2));
    set_native_result(ctx, 0);
}

void osPiStartDma_plixo(std::uint8_t* rdram, plixo_context* ctx) {
    // This older call always addresses the cartridge ROM.
    const std::uint32_t physical = (native_arg(ctx, 3) & 0x0FFFFFFFu) | kPiRomBase;
    // The first four arguments travel in registers but keep their 16 bytes of stack, so the fifth,
    // sixth and seventh (buffer, size, queue) sit at 16, 20 and 24.
    do_dma(rdram, native_stack_arg(rdram, ctx, 24), native_stack_arg(rdram, ctx, 16), physical,
           native_stack_arg(rdram, ctx, 20), native_arg(ctx, 2));
    set_native_result(ctx, 0);
}

void osEPiReadIo_plixo(std::uint8_t* rdram, plixo_context* ctx) {
    const OSPiHandle& handle = thalvix::guest_struct<OSPiHandle>(rdram, ctx->r4);
    const std::uint32_t physical = (handle.baseAddress | native_arg(ctx, 1)) & kPhysicalMask;
    // An address below the ROM leaves the destination word untouched, and the call still returns
    // 0.
    if (physical >= kPiRomBase) {
        if (const auto guest = dma_buffer(native_arg(ctx, 2), 4, "to")) {
            rom_to_rdram(rdram, *guest, physical, 4);
        }
    }
    set_native_result(ctx, 0);
}

void osEPiRawStartDma_plixo(std::uint8_t* /*rdram*/, plixo_context* /*ctx*/) {
    raw_dma_stub("osEPiRawStartDma_plixo", kEPiRawStubLine);
}

void osPiRawStartDma_plixo(std::uint8_t* /*rdram*/, plixo_context* /*ctx*/) {
    raw_dma_stub("osPiRawStartDma_plixo", kPiRawStubLine);
}

} // namespace plixo
