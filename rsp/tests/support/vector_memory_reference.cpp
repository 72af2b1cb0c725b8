/*
 * Models the vector load and store instructions byte by byte on a plain register and a 4 KiB data
 * memory. model_transfer scales the offset, forms the address and hands over to load or store,
 * which pick the byte pattern by operation number. DMEM addresses wrap at 4096 in both directions.
 * Register indices differ: the plain loads stop at byte 15, while the stores wrap round to byte 0.
 */
#include "vector_memory_reference.h"

#include <algorithm>

namespace rsp_test {
namespace {

// Bytes per offset unit, indexed by operation: an offset of -2 in operation 4 moves the address by
// -32.
constexpr unsigned kScale[10] = {1, 2, 4, 8, 16, 16, 8, 8, 16, 16};

// Works directly on the caller's register and memory. d() wraps its address, but vt() does not
// wrap its index, so users must bound or mask it to 15.
struct Model {
    TransferModel& m;
    std::uint32_t a;
    unsigned e;

    std::uint8_t& d(std::uint32_t x) { return m.dmem[x % 4096]; }
    std::uint8_t& vt(unsigned j) { return m.reg[j]; }
    std::uint16_t element(unsigned k) { return static_cast<std::uint16_t>(m.reg[2 * k] << 8 | m.reg[2 * k + 1]); }
    // Keeps the low 16 bits of value, high byte first, so negative products are stored in two's
    // complement.
    void set_element(unsigned k, int value) {
        m.reg[2 * k] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
        m.reg[2 * k + 1] = static_cast<std::uint8_t>(value & 0xFF);
    }
    std::uint32_t al() const { return a & ~7u; }
    unsigned i() const { return a & 7; }
    static int sx(std::uint8_t b) { return b < 128 ? b : b - 256; }
    static std::uint8_t bits_14_7(std::uint16_t v) { return static_cast<std::uint8_t>((v >> 7) & 0xFF); }
};

void load(Model& x, unsigned op) {
    const unsigned e = x.e;
    const std::uint32_t a = x.a;
    switch (op) {
    case 0: // LBV
        x.vt(e) = x.d(a);
        break;
    case 1: // LSV
    case 2: // LLV
    case 3: // LDV
        // Bytes past the register's end are dropped: an LDV with e = 14 fills bytes 14 and 15
        // only.
        for (unsigned n = 0; n < (op == 1 ? 2u : op == 2 ? 4u : 8u); n++) {
            if (e + n <= 15) {
                x.vt(e + n) = x.d(a + n);
            }
        }
        break;
    case 4: { // LQV
        // Stops at the next 16-byte boundary or the register's end, whichever comes first: address
        // 0x13 leaves 13 bytes, but with e = 10 just 6 are loaded.
        const unsigned c = std::min(16 - (a & 15), 16 - e);
        for (unsigned n = 0; n < c; n++) {
            x.vt(e + n) = x.d(a + n);
        }
        break;
    }
    case 5: { // LRV
        // Loads the part before the address into the register's tail: 0x16 with e = 0 puts 0x10 to
        // 0x15 into bytes 10 to 15. An aligned address gives s of at least 16 and loads nothing.
        const unsigned s = e + 16 - (a & 15);
        if (s < 16) {
            for (unsigned n = 0; n <= 15 - s; n++) {
                x.vt(s + n) = x.d((a & ~15u) + n);
            }
        }
        break;
    }
    case 6: // LPV
        for (unsigned k = 0; k < 8; k++) {
            // k - e may go below zero; the unsigned wrap and the mask turn it into a rotation, so
            // i = 0, k = 0, e = 1 reads byte 15 from the aligned base.
            x.set_element(k, x.d(x.al() + ((x.i() + k - e) & 15)) * 256);
        }
        break;
    case 7: // LUV: the byte unsigned, so bit 15 stays clear
        for (unsigned k = 0; k < 8; k++) {
            x.set_element(k, x.d(x.al() + ((x.i() + k - e) & 15)) * 128);
        }
        break;
    case 8: // LHV
        for (unsigned k = 0; k < 8; k++) {
            x.set_element(k, x.d(x.al() + ((x.i() + 2 * k - e) & 15)) * 128);
        }
        break;
    case 9: { // LFV
        // The border elements as the interpreter's own table states them; the rest through
        // the temporary vector.
        if (e == 14) {
            x.set_element(7, Model::sx(x.d((a & 0xFF8) + (((a & 7) + 6) & 15))) * 128);
            break;
        }
        if (e == 15) {
            x.vt(15) = static_cast<std::uint8_t>((x.d((a & 0xFF8) + (((a & 7) + 5) & 15)) & 1) << 7);
            break;
        }
        std::array<std::uint8_t, 16> t{};
        const unsigned r = x.i() - e;
        for (unsigned k = 0; k < 4; k++) {
            const int low = Model::sx(x.d(x.al() + ((r + 4 * k) & 15))) * 128;
            const int high = Model::sx(x.d(x.al() + ((r + 4 * k + 8) & 15))) * 128;
            t[2 * k] = static_cast<std::uint8_t>((low >> 8) & 0xFF);
            t[2 * k + 1] = static_cast<std::uint8_t>(low & 0xFF);
            t[2 * (k + 4)] = static_cast<std::uint8_t>((high >> 8) & 0xFF);
            t[2 * (k + 4) + 1] = static_cast<std::uint8_t>(high & 0xFF);
        }
        // The temporary holds a full register, but at most eight bytes from e on are copied, and
        // the others keep their old values.
        for (unsigned j = e; j < std::min(e + 8, 16u); j++) {
            x.vt(j) = t[j];
        }
        break;
    }
    }
}

void store(Model& x, unsigned op) {
    const unsigned e = x.e;
    const std::uint32_t a = x.a;
    switch (op) {
    case 0: // SBV
        x.d(a) = x.vt(e);
        break;
    case 1: // SSV
    case 2: // SLV
    case 3: // SDV
        for (unsigned n = 0; n < (op == 1 ? 2u : op == 2 ? 4u : 8u); n++) {
            // An SDV with e = 12 stores bytes 12 to 15, then 0 to 3.
            x.d(a + n) = x.vt((e + n) & 15);
        }
        break;
    case 4: // SQV
        for (unsigned n = 0; n <= 15 - (a & 15); n++) {
            x.d(a + n) = x.vt((e + n) & 15);
        }
        break;
    case 5: { // SRV
        const unsigned m = a & 15;
        for (unsigned n = 0; n < m; n++) {
            // The counterpart of LRV: address 0x16 with e = 0 writes register bytes 10 to 15 to
            // 0x10 to 0x15, and an aligned address writes nothing.
            x.d((a & ~15u) + n) = x.vt((e + 16 - m + n) & 15);
        }
        break;
    }
    case 6: // SPV
    case 7: // SUV
        for (unsigned n = 0; n < 8; n++) {
            const unsigned o = (e + n) & 15;
            // SPV stores the high byte for positions 0 to 7 and bits 14 to 7 for 8 to 15; SUV
            // swaps the two. An SPV with e = 6 reaches position 8 at n = 2 and stores bits 14 to 7
            // of element 0.
            const bool high_half = (op == 6) == (o <= 7);
            const unsigned k = o <= 7 ? o : o - 8;
            x.d(a + n) = high_half ? x.vt(2 * k) : Model::bits_14_7(x.element(k));
        }
        break;
    case 8: // SHV
        for (unsigned n = 0; n < 8; n++) {
            // Takes bits 14 to 7 of a byte pair that may start at an odd byte: 0x12 and 0x80 give
            // 0x25.
            const unsigned value = x.vt((e + 2 * n) & 15) * 2u + (x.vt((e + 2 * n + 1) & 15) >> 7);
            x.d(x.al() + ((x.i() + 2 * n) & 15)) = static_cast<std::uint8_t>(value & 0xFF);
        }
        break;
    case 9: { // SFV
        // Each row lists the elements stored for one e, in address order; -1 writes a zero byte.
        static const int kElements[16][4] = {
            {0, 1, 2, 3},     {6, 7, 4, 5},     {-1, -1, -1, -1}, {-1, -1, -1, -1}, {1, 2, 3, 0},     {7, 4, 5, 6},
            {-1, -1, -1, -1}, {-1, -1, -1, -1}, {4, 5, 6, 7},     {-1, -1, -1, -1}, {-1, -1, -1, -1}, {3, 0, 1, 2},
            {5, 6, 7, 4},     {-1, -1, -1, -1}, {-1, -1, -1, -1}, {0, 1, 2, 3},
        };
        for (unsigned p = 0; p < 4; p++) {
            const int k = kElements[e][p];
            x.d(x.al() + ((x.i() + 4 * p) & 15)) = k < 0 ? 0 : Model::bits_14_7(x.element(static_cast<unsigned>(k)));
        }
        break;
    }
    }
}

} // namespace

bool model_transfer(TransferModel& m, bool is_store, unsigned operation, unsigned element, std::uint32_t base_value,
                    int offset) {
    // Must come before kScale is indexed, as the table has ten entries. Nothing is changed on this
    // path.
    if (operation >= 10) {
        return false;
    }
    // A negative offset wraps in 32 bits, which d() reduces correctly because 4096 divides 2^32.
    // element is not checked here and must be 0 to 15.
    Model x{m, base_value + static_cast<std::uint32_t>(offset * static_cast<int>(kScale[operation])), element};
    if (is_store) {
        store(x, operation);
    } else {
        load(x, operation);
    }
    return true;
}

} // namespace rsp_test
