#pragma once

// Test programs for the interpreter: microcode images assembled at build time, the two
// memories, and a 16 MiB RDRAM (all the DMA can reach).

#include <cstdint>
#include <string>
#include <vector>

#include "rsp/interpreter.h"

namespace rsp_test {

// The raw big-endian image of a microcode program built from tests/ucode/<name>.s.
std::vector<std::uint8_t> microcode_bytes(const std::string& name);
// The same image as instruction words.
std::vector<std::uint32_t> microcode_words(const std::string& name);

void clear_memories();
void put_imem_bytes(std::uint32_t address, const std::vector<std::uint8_t>& bytes);
void put_dmem_bytes(std::uint32_t address, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> dmem_bytes(std::uint32_t address, std::uint32_t count);
std::uint32_t dmem_word(std::uint32_t address);
void put_dmem_word(std::uint32_t address, std::uint32_t value);

class TestRdram {
public:
    TestRdram() : bytes_(rsp::kDmaRdramSpan, 0) {}
    std::uint8_t* data() { return bytes_.data(); }
    std::uint8_t& byte(std::uint32_t physical) { return bytes_.at(physical ^ 3u); }
    void put_words(std::uint32_t physical, const std::vector<std::uint32_t>& words);

private:
    std::vector<std::uint8_t> bytes_;
};

// Places the program at IMEM 0 (the rest zero) and runs it from `pc` with all registers
// and the vector unit zero, as rsp-runner does. DMEM is left as the test prepared it.
std::uint32_t run_program(const std::string& name, TestRdram& rdram, std::uint32_t pc = 0,
                          std::uint64_t limit = rsp::kTaskInstructionLimit);

} // namespace rsp_test
