#pragma once

// The computational instruction families of the vector unit, each as sixteen handlers
// indexed by the element selector. The COP2 dispatch places each family at its function
// code; a function code without a family is an unsupported instruction.

#include "vector_unit.h"

namespace rsp {

using VectorFamily = std::array<RspVectorHandler, 16>;

// Multiplies that replace the accumulator.
extern const VectorFamily vmulf_handlers;                    // funct 0
extern const VectorFamily vmulu_handlers;                    // funct 1
extern const std::array<RspVmulqHandler, 16> vmulq_handlers; // funct 3
extern const VectorFamily vmudl_handlers;                    // funct 4
extern const VectorFamily vmudm_handlers;                    // funct 5
extern const VectorFamily vmudn_handlers;                    // funct 6
extern const VectorFamily vmudh_handlers;                    // funct 7
// Multiplies that add to the accumulator.
extern const VectorFamily vmacf_handlers; // funct 8
extern const VectorFamily vmacu_handlers; // funct 9
extern const VectorFamily vmadl_handlers; // funct 12
extern const VectorFamily vmadm_handlers; // funct 13
extern const VectorFamily vmadn_handlers; // funct 14
extern const VectorFamily vmadh_handlers; // funct 15
// Add and subtract.
extern const VectorFamily vadd_handlers;  // funct 16
extern const VectorFamily vsub_handlers;  // funct 17
extern const VectorFamily vabs_handlers;  // funct 19
extern const VectorFamily vaddc_handlers; // funct 20
extern const VectorFamily vsubc_handlers; // funct 21
// Compares and clip tests.
extern const VectorFamily vlt_handlers; // funct 32
extern const VectorFamily veq_handlers; // funct 33
extern const VectorFamily vne_handlers; // funct 34
extern const VectorFamily vge_handlers; // funct 35
extern const VectorFamily vcl_handlers; // funct 36
extern const VectorFamily vch_handlers; // funct 37
extern const VectorFamily vcr_handlers; // funct 38
// Merge and logic.
extern const VectorFamily vmrg_handlers;  // funct 39
extern const VectorFamily vand_handlers;  // funct 40
extern const VectorFamily vnand_handlers; // funct 41
extern const VectorFamily vor_handlers;   // funct 42
extern const VectorFamily vnor_handlers;  // funct 43
extern const VectorFamily vxor_handlers;  // funct 44
extern const VectorFamily vnxor_handlers; // funct 45
// Moves.
extern const VectorFamily vsar_handlers;                         // funct 29
extern const VectorFamily vnop_handlers;                         // funct 55
extern const std::array<RspVectorMoveHandler, 16> vmov_handlers; // funct 51

} // namespace rsp
