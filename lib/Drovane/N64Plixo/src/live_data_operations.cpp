// The data operations of the native-code generator (arithmetic, loads, stores, multiply and
// divide). Until they are written, a batch that needs one fails as a whole, so no function
// ever runs with an operation missing.
#include "N64Plixo/live_generator.h"

namespace N64Plixo {

void LiveGenerator::emit_binary_operation(const BinaryOperation&, const DecodedInstruction&) {
    fail();
}

void LiveGenerator::emit_unary_operation(const UnaryOperation&, const DecodedInstruction&) {
    fail();
}

void LiveGenerator::emit_store_operation(const StoreOperation&, const DecodedInstruction&) {
    fail();
}

void LiveGenerator::emit_mul_div(mips::InstrId, uint32_t, uint32_t) {
    fail();
}

} // namespace N64Plixo
