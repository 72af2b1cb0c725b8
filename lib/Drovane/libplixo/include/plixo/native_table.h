#pragma once

// The table of native replacements: which console-library function (and which of this
// game's own functions) the translation driver leaves untranslated and binds to a native
// function instead. The driver reads all rows once per start and binds each native at the
// address of the game function of that name; translated code then calls it like any
// translated function.
//
// The rows stand in a fixed order: first the console-library functions, sorted by name in
// byte order, then the functions particular to this game.

#include <array>
#include <cstddef>

#include "plixo/plixo_context.h"

namespace plixo {

struct NativeFunctionRow {
    const char* name;
    plixo_func* func;
};

inline constexpr std::size_t kNativeFunctionCount = 72;
// The console-library rows, sorted by name, that come first.
inline constexpr std::size_t kLibraryNativeFunctionCount = 59;

extern const std::array<NativeFunctionRow, kNativeFunctionCount> native_function_table;

// The rows "osMapTLB" and "qx_osVirtualToPhysical" belong to the game glue's TLB emulation,
// a layer above this one: the glue installs its two natives here before the game runs, and
// the rows forward to them. Calling either row before that is a fault of the start-up order
// and ends the program. Null uninstalls.
void set_tlb_natives(plixo_func* map_tlb, plixo_func* virtual_to_physical);

} // namespace plixo
