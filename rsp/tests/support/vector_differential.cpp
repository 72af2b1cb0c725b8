/*
 * Runs the same vector instruction on the interpreter and on the reference model from one starting
 * state and compares everything that both hold afterwards. The reference state is the master copy:
 * run_both converts it for the interpreter, executes both, and converts the reference's result for
 * the comparison. compare_random_operations lets that result flow into the next round, while
 * compare_lane_sweep walks one operation through the 16-bit values of vs. Both loops stop at the
 * first difference and return it as text with the inputs that led to it.
 */
#include "vector_differential.h"

#include <array>
#include <sstream>

#include "cop2.h"

namespace rsp_test {
namespace {

// A set flag fills the whole lane with ones; flags_of looks at bit 15 alone, so going there and
// back gives the same flags.
void set_flags(rsp::RspVector& field, const std::array<bool, 8>& bits) {
    for (unsigned k = 0; k < 8; k++) {
        field.set_lane(k, bits[k] ? 0xFFFF : 0);
    }
}

std::array<bool, 8> flags_of(const rsp::RspVector& field) {
    std::array<bool, 8> bits{};
    for (unsigned k = 0; k < 8; k++) {
        bits[k] = (field.lane(k) & 0x8000) != 0;
    }
    return bits;
}

std::string hex(std::uint64_t value) {
    std::ostringstream out;
    out << "0x" << std::hex << value;
    return out.str();
}

std::string describe_state_difference(const rsp::RspVectorUnit& expected, const rsp::RspVectorUnit& actual) {
    std::ostringstream out;
    auto field = [&](const char* name, const rsp::RspVector& e, const rsp::RspVector& a) {
        for (unsigned k = 0; k < 8; k++) {
            if (e.lane(k) != a.lane(k)) {
                out << " " << name << " lane " << k << ": expected " << hex(e.lane(k)) << ", got " << hex(a.lane(k))
                    << ";";
            }
        }
    };
    for (unsigned r = 0; r < 32; r++) {
        field(("v" + std::to_string(r)).c_str(), expected.vregs[r], actual.vregs[r]);
    }
    field("acc_high", expected.acc_high, actual.acc_high);
    field("acc_mid", expected.acc_mid, actual.acc_mid);
    field("acc_low", expected.acc_low, actual.acc_low);
    field("vco_high", expected.vco_high, actual.vco_high);
    field("vco_low", expected.vco_low, actual.vco_low);
    field("vcc_high", expected.vcc_high, actual.vcc_high);
    field("vcc_low", expected.vcc_low, actual.vcc_low);
    field("vce", expected.vce, actual.vce);
    return out.str();
}

// Flag lanes are compared in all 16 bits, so the interpreter must leave exactly 0 or 0xFFFF. A
// lane of 0x8000 counts as a difference although flags_of would read it as set.
bool same_state(const rsp::RspVectorUnit& a, const rsp::RspVectorUnit& b) {
    return a.vregs == b.vregs && a.acc_high == b.acc_high && a.acc_mid == b.acc_mid && a.acc_low == b.acc_low &&
           a.vco_high == b.vco_high && a.vco_low == b.vco_low && a.vcc_high == b.vcc_high && a.vcc_low == b.vcc_low &&
           a.vce == b.vce;
}

// Needs the state from before the instruction, since vd may have overwritten a source. The last
// row has five digits per lane in the order vco_low, vco_high, vcc_low, vcc_high, vce, so 10010
// means vco_low and vcc_high were set.
std::string describe_input(const ReferenceVectorUnit& before, unsigned funct, unsigned vd, unsigned vs, unsigned vt,
                           unsigned e) {
    std::ostringstream out;
    out << "funct " << funct << " vd " << vd << " vs " << vs << " vt " << vt << " e " << e << "\n  vs:";
    for (unsigned k = 0; k < 8; k++) {
        out << " " << hex(before.regs[vs][k]);
    }
    out << "\n  vt:";
    for (unsigned k = 0; k < 8; k++) {
        out << " " << hex(before.regs[vt][k]);
    }
    out << "\n  acc:";
    for (unsigned k = 0; k < 8; k++) {
        out << " " << hex(before.acc[k]);
    }
    out << "\n  vco/vcc/vce:";
    for (unsigned k = 0; k < 8; k++) {
        out << " " << before.vco_low[k] << before.vco_high[k] << before.vcc_low[k] << before.vcc_high[k]
            << before.vce[k];
    }
    return out.str();
}

void randomize_flags(std::mt19937_64& rng, ReferenceVectorUnit& unit) {
    for (unsigned k = 0; k < 8; k++) {
        unit.vco_low[k] = rng() & 1;
        unit.vco_high[k] = rng() & 1;
        unit.vcc_low[k] = rng() & 1;
        unit.vcc_high[k] = rng() & 1;
        unit.vce[k] = rng() & 1;
    }
}

void randomize_accumulator(std::mt19937_64& rng, ReferenceVectorUnit& unit) {
    for (unsigned k = 0; k < 8; k++) {
        // Each 16-bit part is drawn on its own, so edges turn up in all three and carries from one
        // part to the next are met often.
        unit.acc[k] = acc_of(edge_biased(rng), edge_biased(rng), edge_biased(rng));
    }
}

// Runs one instruction on both sides from `model`; returns "" or the difference, and
// leaves the reference's result in `model`.
std::string run_both(ReferenceVectorUnit& model, unsigned funct, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    // The reference works in place on model, so the inputs are kept for the report.
    const ReferenceVectorUnit before = model;
    rsp::RspVectorUnit unit = to_interpreter(model);
    const bool interpreter_ran = interpreter_vector_op(unit, vector_word(funct, vd, vs, vt, e));
    const bool reference_ran = reference_vector_op(model, funct, vd, vs, vt, e);
    // When neither side supports the word they agree so far, and the states are still compared
    // below.
    if (interpreter_ran != reference_ran) {
        return describe_input(before, funct, vd, vs, vt, e) + "\n  supported by one side only";
    }
    const rsp::RspVectorUnit expected = to_interpreter(model);
    if (!same_state(expected, unit)) {
        return describe_input(before, funct, vd, vs, vt, e) + "\n " + describe_state_difference(expected, unit);
    }
    return "";
}

} // namespace

// The order matters for repeatability: random rounds pick by index, so a moved or added entry
// changes which instructions a seed produces.
const std::vector<unsigned>& computational_functs() {
    static const std::vector<unsigned> functs = {VMULF, VMULU, VMULQ, VMUDL, VMUDM, VMUDN, VMUDH, VMACF, VMACU,
                                                 VMADL, VMADM, VMADN, VMADH, VADD,  VSUB,  VABS,  VADDC, VSUBC,
                                                 VSAR,  VLT,   VEQ,   VNE,   VGE,   VCL,   VCH,   VCR,   VMRG,
                                                 VAND,  VNAND, VOR,   VNOR,  VXOR,  VNXOR, VMOV,  VNOP};
    return functs;
}

std::uint32_t vector_word(unsigned funct, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    // Opcode 18 is COP2 and bit 25 marks a computational instruction. Funct 0 with vd 3, vs 1, vt
    // 2 and e 0 gives 0x4A0208C0. The fields are not masked: an e of 16 would run into bit 25, so
    // callers keep e below 16 and registers below 32.
    return 18u << 26 | 1u << 25 | e << 21 | vt << 16 | vs << 11 | vd << 6 | funct;
}

rsp::RspVectorUnit to_interpreter(const ReferenceVectorUnit& model) {
    // Anything the unit holds beyond the registers, accumulator and flags copied here starts from
    // its default on each call and is not carried between instructions.
    rsp::RspVectorUnit unit{};
    for (unsigned r = 0; r < 32; r++) {
        for (unsigned k = 0; k < 8; k++) {
            unit.vregs[r].set_lane(k, model.regs[r][k]);
        }
    }
    for (unsigned k = 0; k < 8; k++) {
        unit.acc_high.set_lane(k, acc_high_of(model.acc[k]));
        unit.acc_mid.set_lane(k, acc_mid_of(model.acc[k]));
        unit.acc_low.set_lane(k, acc_low_of(model.acc[k]));
    }
    set_flags(unit.vco_low, model.vco_low);
    set_flags(unit.vco_high, model.vco_high);
    set_flags(unit.vcc_low, model.vcc_low);
    set_flags(unit.vcc_high, model.vcc_high);
    set_flags(unit.vce, model.vce);
    return unit;
}

// The inverse of to_interpreter for registers and accumulator; a flag lane collapses to one bit,
// so a partly filled lane does not survive the round trip.
ReferenceVectorUnit to_reference(const rsp::RspVectorUnit& unit) {
    ReferenceVectorUnit model;
    for (unsigned r = 0; r < 32; r++) {
        for (unsigned k = 0; k < 8; k++) {
            model.regs[r][k] = unit.vregs[r].lane(k);
        }
    }
    for (unsigned k = 0; k < 8; k++) {
        model.acc[k] = acc_of(unit.acc_high.lane(k), unit.acc_mid.lane(k), unit.acc_low.lane(k));
    }
    model.vco_low = flags_of(unit.vco_low);
    model.vco_high = flags_of(unit.vco_high);
    model.vcc_low = flags_of(unit.vcc_low);
    model.vcc_high = flags_of(unit.vcc_high);
    model.vce = flags_of(unit.vce);
    return model;
}

bool interpreter_vector_op(rsp::RspVectorUnit& unit, std::uint32_t word) {
    // The dispatch needs scalar registers; these start at zero and are dropped, so a change to
    // them would go unseen.
    std::uint32_t regs[32] = {};
    return rsp::execute_cop2(word, regs, unit);
}

std::uint16_t edge_biased(std::mt19937_64& rng) {
    static constexpr std::uint16_t kEdges[] = {0x0000, 0x0001, 0x0002, 0x001F, 0x0020, 0x00FF, 0x0100,
                                               0x3FFF, 0x4000, 0x7FFE, 0x7FFF, 0x8000, 0x8001, 0xBFFF,
                                               0xC000, 0xFF00, 0xFFE0, 0xFFF0, 0xFFFE, 0xFFFF};
    // One draw serves all choices. Bit 0 selects between edge and plain value, the bits above it
    // index the table, and bits 16 to 31 form the plain value: 5 is odd and gives entry 2, 0x0002,
    // while 0x12340000 gives 0x1234.
    const std::uint64_t r = rng();
    if (r & 1) {
        return kEdges[(r >> 1) % std::size(kEdges)];
    }
    return static_cast<std::uint16_t>(r >> 16);
}

std::string compare_random_operations(std::uint64_t seed, unsigned rounds) {
    std::mt19937_64 rng(seed);
    ReferenceVectorUnit model;
    for (auto& reg : model.regs) {
        for (auto& lane : reg) {
            lane = edge_biased(rng);
        }
    }
    const auto& functs = computational_functs();
    for (unsigned round = 0; round < rounds; round++) {
        const unsigned funct = functs[rng() % functs.size()];
        const unsigned e = static_cast<unsigned>(rng() % 16);
        const unsigned vs = static_cast<unsigned>(rng() % 32);
        // Registers often coincide: squares, and results written over a source.
        const std::uint64_t aliasing = rng() % 8;
        // One round in eight forces vt to vs, one forces vd to vs and one forces vd to vt. In the
        // other rounds registers coincide by chance.
        const unsigned vt = aliasing == 0 ? vs : static_cast<unsigned>(rng() % 32);
        const unsigned vd = aliasing == 1 ? vs : aliasing == 2 ? vt : static_cast<unsigned>(rng() % 32);
        // Half the time the state is fresh; otherwise the previous instruction's results
        // (accumulator, flags) feed this one, as in a real instruction stream.
        if (rng() & 1) {
            for (auto& lane : model.regs[vs]) {
                lane = edge_biased(rng);
            }
            // When vt equals vs this redraws the same register, and the first set of values is
            // lost.
            for (auto& lane : model.regs[vt]) {
                lane = edge_biased(rng);
            }
            randomize_accumulator(rng, model);
            randomize_flags(rng, model);
        }
        // model comes back holding the reference's result, so the interpreter restarts from a
        // known state each round and one round's error cannot build up into the next.
        const std::string difference = run_both(model, funct, vd, vs, vt, e);
        if (!difference.empty()) {
            return "seed " + std::to_string(seed) + " round " + std::to_string(round) + ": " + difference;
        }
    }
    return "";
}

std::string compare_lane_sweep(unsigned funct, const std::vector<std::uint16_t>& t_values, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    ReferenceVectorUnit model;
    // 8192 steps of eight lanes cover all 65536 values. The counter is wider than 16 bits because
    // a 16-bit one would wrap to zero before reaching the limit.
    for (std::uint32_t s = 0; s < 0x10000; s += 8) {
        for (unsigned k = 0; k < 8; k++) {
            model.regs[1][k] = static_cast<std::uint16_t>(s + k);
        }
        for (const std::uint16_t t : t_values) {
            // The same t in all eight lanes makes each vs value of this step meet it.
            model.regs[2].fill(t);
            randomize_accumulator(rng, model);
            randomize_flags(rng, model);
            // Writing to register 3 leaves the sources alone, which matters for register 1: it is
            // loaded once per step and reused for each t.
            const std::string difference = run_both(model, funct, 3, 1, 2, 0);
            if (!difference.empty()) {
                return difference;
            }
        }
    }
    return "";
}

} // namespace rsp_test
