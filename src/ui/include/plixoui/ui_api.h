#pragma once

// The mod UI API: the guest-callable exports whose names begin "plixoui_", through which mod code
// builds menus of its own. Each export has the shape of a translated function: it runs on the
// calling game thread, reads its arguments by the console's o32 convention (low 32 bits of a0-a3,
// further words at sp + 16, sp + 20, ...; floats as their bit patterns), acts on the calling
// thread's open UI context and answers in v0 (sign-extended) or in the low word of f0 (the high
// word kept). Misuse ends the program with a message shown to the player; there are no error
// results.
//
// Guest memory is read byte by byte, each byte's address translated by itself when it lies
// outside KSEG0, so texts and arrays may sit in KSEG1, in TLB-mapped memory or across pages.
// What a mod hands over is bounded: the text of one call at kMaxModTextBytes, radio options at
// kMaxRadioOptions; beyond a bound the export ends the program naming it.

#include "plixo/plixo_context.h"
#include "plixoui/ui_color.h"
#include "plixoui/ui_element.h"
#include "plixoui/ui_handles.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace plixoui {

// The most text one call hands to the UI: a label's or a button's, a text or an input text set,
// or all the options of a radio together. Some twenty pages, far more than a menu shows; the
// toolkit's layout takes time in proportion to a text's length (a megabyte held the UI for
// seconds), and this much it lays out within a few frames. A longer text ends the program as any
// other misuse does: cutting it would show the player a text the mod did not give.
inline constexpr std::size_t kMaxModTextBytes = std::size_t{64} << 10;
inline constexpr std::uint32_t kMaxRadioOptions = 4096;

// An export as it is registered: its name and its translated function.
struct ModUiExport {
    const char* name;
    plixo_func* function;
};

// Registers the 103 exports in the runtime's export table (none caller-aware). Once, on the main
// thread, before the runtime starts; ends the program if two exports share a name.
void register_mod_ui_api();
// The exports in registration order: the 98 of the API module, then the five texture and
// image-view exports.
std::span<const ModUiExport> mod_ui_exports();

// The result conventions.
inline void set_guest_return_float(plixo_context* ctx, float value) {
    ctx->f0.fl = value;
}

// The guest byte at `address`, through the address translation when it lies outside KSEG0.
std::uint8_t read_guest_byte(std::uint8_t* rdram, std::uint32_t address);
// The four guest bytes from `address` as one big-endian word (a guest pointer or number).
std::uint32_t read_guest_word(std::uint8_t* rdram, std::uint32_t address);
// The zero-terminated text at `address`, without the zero byte; the program ends when no zero
// byte comes within kMaxModTextBytes.
std::string read_guest_string(std::uint8_t* rdram, std::uint32_t address);
// The `count` texts whose guest pointers lie at `array`, in array order; the program ends when
// they are longer than kMaxModTextBytes together.
std::vector<std::string> read_guest_strings(std::uint8_t* rdram, std::uint32_t array, std::uint32_t count);
// Four bytes r, g, b, a at ascending addresses, any alignment.
Color read_guest_color(std::uint8_t* rdram, std::uint32_t address);

// What a resource argument names in the calling thread's open context: none for the null id,
// the open context's root for kRootResource, else the resource with that id (the context
// errors end the program when no context is open or the id names nothing there). `index` is
// the argument's register, 0 for a0 to 3 for a3.
Style* resolve_resource_arg(std::uint8_t* rdram, plixo_context* ctx, unsigned index);
// The parent a creating export's a1 names, with a0 as the ContextId: as above, except that
// kRootResource gives the root of the context a0, whether or not it is the open one.
Element* resolve_parent_arg(std::uint8_t* rdram, plixo_context* ctx);

// An element's input value as "plixoui_get_input_value_u32" answers it: an integer unchanged; a
// float or double truncated toward zero to 64 bits (NaN 0, beyond the range saturated) and cut
// to its low 32 bits; no value 0.
std::uint32_t input_value_as_u32(const ElementValue& value);

// The API's fatal path: shows the message (error box and "[ERROR]" line), then ends the process
// with status 1 naming the module's source file, the line and the function.
[[noreturn]] void mod_api_fatal(const char* message, const char* source_file, int line, const char* function);

} // namespace plixoui
