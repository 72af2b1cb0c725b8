#pragma once

// The interpreter's vector handlers against the per-lane reference model: conversions
// between the two states, random edge-biased states, and the comparison loops shared by the
// quick and the long tests.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "vector_reference.h"
#include "vector_unit.h"

namespace rsp_test {

// Every function code with an operation, in COP2 order.
const std::vector<unsigned>& computational_functs();

std::uint32_t vector_word(unsigned funct, unsigned vd, unsigned vs, unsigned vt, unsigned e);

rsp::RspVectorUnit to_interpreter(const ReferenceVectorUnit& model);
ReferenceVectorUnit to_reference(const rsp::RspVectorUnit& unit); // flag lanes read by bit 15

// Runs one computational word on the interpreter's unit through the COP2 dispatch.
bool interpreter_vector_op(rsp::RspVectorUnit& unit, std::uint32_t word);

// A 16-bit value that is one of the arithmetic edges half of the time.
std::uint16_t edge_biased(std::mt19937_64& rng);

// `rounds` random instructions (every operation, selector, register aliasing, accumulator
// and flag state) on both sides; returns "" or a description of the first difference.
std::string compare_random_operations(std::uint64_t seed, unsigned rounds);

// Every vs lane value against `t_values` (selector 0), on random accumulators and flags, for
// one operation; returns "" or the first difference.
std::string compare_lane_sweep(unsigned funct, const std::vector<std::uint16_t>& t_values, std::uint64_t seed);

} // namespace rsp_test
