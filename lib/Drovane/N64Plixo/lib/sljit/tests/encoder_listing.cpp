// Writes the encoder's reference cases as one GNU as source: a table of each case's length
// (differences of labels, so as measures its own encodings) followed by the instructions.
#include "encoder_cases.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s output.s\n", argv[0]);
        return 2;
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const auto cases = jit::x86::cases::encoder_cases();
    std::fprintf(out, ".intel_syntax noprefix\n.text\n");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::fprintf(out, ".long c%zu - c%zu\n", i + 1, i);
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::fprintf(out, "c%zu: %s\n", i, cases[i].text.c_str());
    }
    std::fprintf(out, "c%zu:\n", cases.size());
    return std::fclose(out) == 0 ? 0 : 1;
}
