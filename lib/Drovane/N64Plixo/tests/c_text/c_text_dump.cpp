// Writes every function of a guest program as C text, the way the C-text generator would
// for the game, followed by a table of the functions for the test runner.
//
// Usage: N64Plixo_c_text_dump <guest.elf> <output.c>
#include <N64Plixo/translate.h>

#include "../support/guest_context.h"

#include <fmt/core.h>
#include <fmt/ostream.h>

#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: N64Plixo_c_text_dump <guest.elf> <output.c>\n";
        return 2;
    }
    const N64Plixo::Context context = N64Plixo::test::context_from_guest_elf(test_support::read_guest_elf(argv[1]));
    std::ofstream out(argv[2]);
    out << "#include \"plixo_c_text.h\"\n\n";
    for (const auto& function : context.functions) {
        fmt::print(out, "PLIXO_FUNC void {}(uint8_t* rdram, plixo_context* ctx);\n", function.name);
    }
    out << "\n";
    std::vector<std::vector<uint32_t>> static_funcs(context.sections.size());
    bool ok = true;
    for (std::size_t i = 0; i < context.functions.size(); ++i) {
        ok = N64Plixo::translate_function_c(context, i, out, static_funcs, false) && ok;
        out << "\n";
    }
    out << "const plixo_c_text_function plixo_c_text_functions[] = {\n";
    for (const auto& function : context.functions) {
        fmt::print(out, "    {{\"{}\", 0x{:08X}u, {}}},\n", function.name, function.vram, function.name);
    }
    fmt::print(out, "}};\nconst unsigned plixo_c_text_function_count = {};\n", context.functions.size());
    out.close();
    if (!ok || !out) {
        std::cerr << "translation to C failed\n";
        return 1;
    }
    return 0;
}
