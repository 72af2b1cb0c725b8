/*
 * Keeps one process-wide set of seven switches in a single atomic byte. A read unpacks the byte
 * into a PseudoInstructions value and a write packs a whole value back, so both sides must pair
 * each field with the same bit.
 */
#include <N64Plixo/mips/pseudo_instructions.h>

#include <atomic>
#include <cstdint>

namespace N64Plixo::mips {
namespace {

// One bit per switch, so a decode reads all of them with one load.
enum : uint8_t {
    bit_b = 1 << 0,
    bit_beqz = 1 << 1,
    bit_bnez = 1 << 2,
    bit_move = 1 << 3,
    bit_not = 1 << 4,
    bit_bal = 1 << 5,
    bit_negu = 1 << 6,
};

std::atomic<uint8_t> switches{bit_b | bit_beqz | bit_bnez | bit_move | bit_not | bit_bal | bit_negu};

} // namespace

PseudoInstructions pseudo_instructions() noexcept {
    // Relaxed order is enough because the byte carries the whole state and publishes no other
    // data; a reader gets one complete set, old or new.
    const uint8_t bits = switches.load(std::memory_order_relaxed);
    return PseudoInstructions{
        .pseudo_b = (bits & bit_b) != 0,
        .pseudo_beqz = (bits & bit_beqz) != 0,
        .pseudo_bnez = (bits & bit_bnez) != 0,
        .pseudo_move = (bits & bit_move) != 0,
        .pseudo_not = (bits & bit_not) != 0,
        .pseudo_bal = (bits & bit_bal) != 0,
        .pseudo_negu = (bits & bit_negu) != 0,
    };
}

void set_pseudo_instructions(const PseudoInstructions& forms) noexcept {
    const uint8_t bits = (forms.pseudo_b ? bit_b : 0) | (forms.pseudo_beqz ? bit_beqz : 0) |
                         (forms.pseudo_bnez ? bit_bnez : 0) | (forms.pseudo_move ? bit_move : 0) |
                         (forms.pseudo_not ? bit_not : 0) | (forms.pseudo_bal ? bit_bal : 0) |
                         (forms.pseudo_negu ? bit_negu : 0);
    switches.store(bits, std::memory_order_relaxed);
}

} // namespace N64Plixo::mips

namespace N64Plixo {

// Clears five switches by reading the set, editing the copy and storing it whole. pseudo_b and
// pseudo_negu keep the values they had.
void disable_decoder_pseudo_instructions() noexcept {
    mips::PseudoInstructions forms = mips::pseudo_instructions();
    forms.pseudo_beqz = false;
    forms.pseudo_bnez = false;
    forms.pseudo_move = false;
    forms.pseudo_not = false;
    forms.pseudo_bal = false;
    mips::set_pseudo_instructions(forms);
}

} // namespace N64Plixo
