// Turns one MIPS function of a translation context into calls on a code generator: the
// walk over its instructions with labels, delay slots, branch-likely skips, calls, returns,
// tail calls, jump tables, idle loops and hook events. The same walk drives the native-code
// generator and the C-text generator.
#pragma once

#include <N64Plixo/generator.h>
#include <N64Plixo/jump_table.h>
#include <N64Plixo/mips/instruction.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace N64Plixo {

struct Context;
struct Function;

// What a call's target address resolves to.
enum class JalTargetKind : uint32_t {
    NoTarget = 0,       // nothing is known at that address
    SingleFunction = 1, // one function; its index is returned
    StaticFunction = 2, // inside the section, but no known function starts there
    Ambiguous = 3,      // several candidates, or every call goes through the lookup
};

// Emits function `function_index` of the context on `generator`. The translator's own text
// (indentation, hook texts, trace lines) goes to `output`, between what a text generator
// writes there. Static calls append their target to `static_funcs[section]` of the calling
// function's section. `tag_reference_relocs` marks relocations into the base game (mods).
// False after a reported error; the generator then holds a partial function that the
// caller must treat as failed.
bool translate_function(Generator& generator, const Context& context, std::size_t function_index, std::ostream& output,
                        std::span<std::vector<uint32_t>> static_funcs, bool tag_reference_relocs);

// translate_function with a CGenerator writing C source into `output`.
bool translate_function_c(const Context& context, std::size_t function_index, std::ostream& output,
                          std::span<std::vector<uint32_t>> static_funcs, bool tag_reference_relocs);

// "ctx->r" when the flag is set, else the empty text.
std::string_view gpr_prefix_text(bool with_context);

// Everything about the function being translated that every instruction sees.
struct FunctionTranslation {
    Generator& generator;
    const Context& context;
    const Function& function;
    std::size_t function_index;
    const std::vector<JumpTable>& jump_tables;
    const std::unordered_set<uint32_t>& jump_table_loads; // lw_vram of every table
    std::span<const mips::Instruction> instructions;
    std::ostream& output;
    bool tag_reference_relocs;
    std::span<std::vector<uint32_t>> static_funcs;
    bool writes_text; // generator.writes_text()
    // No text, no hook and no jump table: an operation-table row stands on its own.
    bool plain_rows;
};

// Translates instruction `index`. `indent` adds text indentation only; `emit_after_label`
// asks for the label "after_<after_index>" after the instruction. `link_pending` and
// `likely_pending` are always written: whether this instruction emitted a call whose delay
// slot follows, or was a branch-likely.
bool emit_instruction(const FunctionTranslation& translation, std::size_t index, bool indent, bool emit_after_label,
                      uint32_t after_index, std::size_t reloc_index, bool& link_pending, bool& likely_pending);

// Resolves a call of `target` from section `section_index`; `function_index` is written only
// for SingleFunction.
JalTargetKind find_jal_target(const Context& context, uint16_t section_index, uint32_t target,
                              std::size_t& function_index);

} // namespace N64Plixo
