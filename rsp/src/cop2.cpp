// Coprocessor 2: moves between the scalar registers and the vector unit, and the dispatch
// of computational vector instructions to their per-element handlers.

#include "cop2.h"

#include "vector_families.h"

namespace rsp {
namespace {

constexpr unsigned kFunctVmulq = 3;
constexpr unsigned kFunctVmov = 51;
constexpr unsigned kLastFunct = 55;

using VectorTable = std::array<VectorFamily, 64>;

// By function code; an empty family is an unsupported instruction (among them the
// reciprocals, which audio microcode does not use). VMULQ and VMOV have handlers of their
// own shape and are dispatched before this table.
const VectorTable computational_handlers = [] {
    VectorTable table{};
    table[0] = vmulf_handlers;
    table[1] = vmulu_handlers;
    table[4] = vmudl_handlers;
    table[5] = vmudm_handlers;
    table[6] = vmudn_handlers;
    table[7] = vmudh_handlers;
    table[8] = vmacf_handlers;
    table[9] = vmacu_handlers;
    table[12] = vmadl_handlers;
    table[13] = vmadm_handlers;
    table[14] = vmadn_handlers;
    table[15] = vmadh_handlers;
    table[16] = vadd_handlers;
    table[17] = vsub_handlers;
    table[19] = vabs_handlers;
    table[20] = vaddc_handlers;
    table[21] = vsubc_handlers;
    table[29] = vsar_handlers;
    table[32] = vlt_handlers;
    table[33] = veq_handlers;
    table[34] = vne_handlers;
    table[35] = vge_handlers;
    table[36] = vcl_handlers;
    table[37] = vch_handlers;
    table[38] = vcr_handlers;
    table[39] = vmrg_handlers;
    table[40] = vand_handlers;
    table[41] = vnand_handlers;
    table[42] = vor_handlers;
    table[43] = vnor_handlers;
    table[44] = vxor_handlers;
    table[45] = vnxor_handlers;
    table[55] = vnop_handlers;
    return table;
}();

// A control register as its low and high flag fields; VCE has no high half.
struct ControlFields {
    RspVector* low;
    RspVector* high;
};

ControlFields control_register(RspVectorUnit& vu, unsigned rd) {
    switch (rd & 3) {
    case 0:
        return {&vu.vco_low, &vu.vco_high};
    case 1:
        return {&vu.vcc_low, &vu.vcc_high};
    default:
        return {&vu.vce, nullptr};
    }
}

std::uint32_t read_control(RspVectorUnit& vu, unsigned rd) {
    const ControlFields fields = control_register(vu, rd);
    std::uint32_t value = 0;
    for (unsigned k = 0; k < 8; k++) {
        value |= std::uint32_t{(fields.low->lane(k) >> 15) & 1u} << k;
        if (fields.high != nullptr) {
            value |= std::uint32_t{(fields.high->lane(k) >> 15) & 1u} << (8 + k);
        }
    }
    return static_cast<std::uint32_t>(static_cast<std::int16_t>(value));
}

void write_control(RspVectorUnit& vu, unsigned rd, std::uint32_t value) {
    const ControlFields fields = control_register(vu, rd);
    for (unsigned k = 0; k < 8; k++) {
        fields.low->set_lane(k, (value >> k) & 1u ? 0xFFFF : 0);
        if (fields.high != nullptr) {
            fields.high->set_lane(k, (value >> (8 + k)) & 1u ? 0xFFFF : 0);
        }
    }
}

bool execute_computational(std::uint32_t word, RspVectorUnit& vu) {
    const unsigned funct = word & 63;
    const unsigned e = (word >> 21) & 15;
    const unsigned vt = (word >> 16) & 31;
    const unsigned vs = (word >> 11) & 31;
    const unsigned vd = (word >> 6) & 31;
    if (funct > kLastFunct) {
        return false;
    }
    if (funct == kFunctVmulq) {
        vmulq_handlers[e](vu, vu.vregs[vd], vu.vregs[vs], vu.vregs[vt]);
        return true;
    }
    if (funct == kFunctVmov) {
        vmov_handlers[e](vu, vu.vregs[vd], vs, vu.vregs[vt]);
        return true;
    }
    const RspVectorHandler handler = computational_handlers[funct][e];
    if (handler == nullptr) {
        return false;
    }
    handler({&vu, &vu.vregs[vd], &vu.vregs[vs], &vu.vregs[vt]});
    return true;
}

} // namespace

bool execute_cop2(std::uint32_t word, std::uint32_t* regs, RspVectorUnit& vu) {
    if (word & (1u << 25)) {
        return execute_computational(word, vu);
    }
    const unsigned rt = (word >> 16) & 31;
    const unsigned rd = (word >> 11) & 31;
    const unsigned e = (word >> 7) & 15;
    RspVector& v = vu.vregs[rd];
    switch ((word >> 21) & 31) {
    case 0: // MFC2: two bytes from e, the second wrapping to byte 0
        regs[rt] = static_cast<std::uint32_t>(static_cast<std::int16_t>(v.byte(e) << 8 | v.byte(e + 1)));
        return true;
    case 2: // CFC2
        regs[rt] = read_control(vu, rd);
        return true;
    case 4: // MTC2: the second byte is dropped at the register's end
        v.set_byte(e, static_cast<std::uint8_t>(regs[rt] >> 8));
        if (e < 15) {
            v.set_byte(e + 1, static_cast<std::uint8_t>(regs[rt]));
        }
        return true;
    case 6: // CTC2
        write_control(vu, rd, regs[rt]);
        return true;
    default:
        return false;
    }
}

} // namespace rsp
