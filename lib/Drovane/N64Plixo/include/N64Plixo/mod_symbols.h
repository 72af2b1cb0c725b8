// The symbol file of a code mod (magic "PLXOSYMS", version 1): the sections, functions and
// relocations of the mod's flat code file and its links to the outside (dependencies,
// imports, events, replacements, exports, callbacks, hooks). The reader turns a symbol file
// and its code file into a translation context; the writer produces the format from one.
//
// The symbol file comes from a mod package, so everything in it is outside input: the reader
// checks every count, index, name range and offset before it trusts or allocates anything,
// and a file that fails any check yields an empty context, never a partial one.
#pragma once

#include <N64Plixo/context.h>

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace N64Plixo {

enum class SymbolFileResult : uint32_t {
    ok = 0,
    bad_magic = 1,          // shorter than the 12-byte header, or not "PLXOSYMS"
    bad_version = 2,        // a version other than 1
    corrupt = 3,            // the contents do not describe a valid mod
    code_out_of_bounds = 4, // a function's words lie beyond the end of the code file
};

// ROM address of every section of the base program -> that section's index.
using BaseSectionMap = std::unordered_map<uint32_t, uint16_t>;

// Fills `context` from a symbol file and its code file. The context is reset first and left
// empty on every result but ok. Reasons for a failure are printed on standard output.
// The functions' words are copied from the code file; `context.rom` is left to the caller.
SymbolFileResult read_mod_symbol_file(std::span<const uint8_t> symbol_data, std::span<const uint8_t> code_data,
                                      const BaseSectionMap& base_sections, Context& context);

// The parse behind read_mod_symbol_file: everything after the 12-byte header of
// `symbol_data` (the header itself is not checked here). Fills `context`, which should be
// freshly constructed, and says whether the whole file was valid; on false the context holds
// a partial result. The functions' words stay empty: a record may claim up to 4 GiB, so
// nothing is allocated for them before the code file has been checked. Their byte sizes go
// to `function_sizes` in function-index order instead. Checks that need the code file are
// read_mod_symbol_file's.
bool parse_mod_symbols(std::span<const uint8_t> symbol_data, const BaseSectionMap& base_sections, Context& context,
                       std::vector<uint32_t>& function_sizes);

// The symbol file describing `context`, or an empty vector (with a message on standard
// output) when the context cannot be expressed in the format. Sections are written without
// flags. The functions of each section come from `section_functions`; a context without
// those lists (as the reader leaves it) takes each function's `section_index`.
std::vector<uint8_t> write_mod_symbol_file(const Context& context);

} // namespace N64Plixo
