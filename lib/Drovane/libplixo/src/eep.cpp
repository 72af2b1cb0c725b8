/*
 * Serves the game's EEPROM calls from the shared save store. The read and write entry points each
 * pass their registers and a constant describing the call to one transfer routine, which checks
 * the save type, resolves the guest buffer and copies through save_read or save_write. The result
 * goes back to the game in r2. The probe answers from the save type alone and, unlike the
 * transfers, accepts every type.
 */
#include "plixo/eep.h"

#include <cstdio>

#include "plixo/guest_range.h"
#include "plixo/rdram.h"
#include "plixo/save.h"
#include "plixo/save_type.h"
#include "thalvix/error.h"

namespace plixo {
namespace {

constexpr const char* kEepSource = "lib/Drovane/libplixo/src/eep";

// The console library's range error.
constexpr std::int32_t kRangeError = -1;

enum class Direction { Read, Write };

// What sets the four transfers apart: name and line go only to the fatal exit, and long_form
// decides whether the length comes from r7 or is one block.
struct EepromCall {
    const char* name;
    int line;
    Direction direction;
    bool long_form;
};

constexpr EepromCall kWrite{"osEepromWrite_plixo", 29, Direction::Write, false};
constexpr EepromCall kLongWrite{"osEepromLongWrite_plixo", 44, Direction::Write, true};
constexpr EepromCall kRead{"osEepromRead_plixo", 61, Direction::Read, false};
constexpr EepromCall kLongRead{"osEepromLongRead_plixo", 76, Direction::Read, true};

void eep_transfer(std::uint8_t* rdram, plixo_context* ctx, const EepromCall& call) {
    if (!eeprom_allowed()) {
        thalvix::report_error("Attempted to use EEPROM saving with other save type");
        thalvix::fatal_exit(kEepSource, call.line, call.name, 1);
    }
    // Only the low byte of r5 counts as the block number, so 0x102 selects block 2. The save store
    // checks the resulting range against its buffer.
    const std::uint32_t offset = (static_cast<std::uint32_t>(ctx->r5) & 0xFFu) * kEepromBlockSize;
    const std::uint32_t buffer = static_cast<std::uint32_t>(ctx->r6);
    const std::uint32_t length = call.long_form ? static_cast<std::uint32_t>(ctx->r7) : kEepromBlockSize;

    bool done = false;
    if (const auto guest = resolve_guest_range(buffer, length)) {
        done = call.direction == Direction::Write ? save_write(rdram, *guest, offset, length)
                                                  : save_read(rdram, *guest, offset, length);
    } else {
        std::fprintf(stderr, "[WARN] EEPROM buffer at 0x%08X (0x%X bytes) outside guest memory, dropped\n", buffer,
                     length);
    }
    // An unresolved guest buffer and a range the save store rejects both give the game -1,
    // sign-extended across the register.
    ctx->r2 = sign_extend_32(static_cast<std::uint32_t>(done ? 0 : kRangeError));
}

} // namespace

void osEepromProbe_plixo(std::uint8_t* /*rdram*/, plixo_context* ctx) {
    std::int32_t kind = 0;
    switch (get_save_type()) {
    case SaveType::Eep4k:
        kind = 1;
        break;
    // AllowAll answers like the larger chip; types without EEPROM keep 0.
    case SaveType::Eep16k:
    case SaveType::AllowAll:
        kind = 2;
        break;
    default:
        break;
    }
    ctx->r2 = sign_extend_32(static_cast<std::uint32_t>(kind));
}

void osEepromWrite_plixo(std::uint8_t* rdram, plixo_context* ctx) {
    eep_transfer(rdram, ctx, kWrite);
}

void osEepromLongWrite_plixo(std::uint8_t* rdram, plixo_context* ctx) {
    eep_transfer(rdram, ctx, kLongWrite);
}

void osEepromRead_plixo(std::uint8_t* rdram, plixo_context* ctx) {
    eep_transfer(rdram, ctx, kRead);
}

void osEepromLongRead_plixo(std::uint8_t* rdram, plixo_context* ctx) {
    eep_transfer(rdram, ctx, kLongRead);
}

} // namespace plixo
