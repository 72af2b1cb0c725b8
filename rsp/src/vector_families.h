#pragma once

// The computational instruction families of the vector unit, each as sixteen handlers
// indexed by the element selector. The COP2 dispatch places each family at its function
// code; a function code without a family is an unsupported instruction.

#include "vector_unit.h"

namespace rsp {

using VectorFamily = std::array<RspVectorHandler, 16>;

extern const VectorFamily vsar_handlers;                         // funct 29
extern const VectorFamily vnop_handlers;                         // funct 55
extern const std::array<RspVectorMoveHandler, 16> vmov_handlers; // funct 51

} // namespace rsp
