/*
 * Reads built microcode images and moves bytes and big-endian words in and out of the
 * interpreter's memories. Single bytes go through the accessors of rsp/memories.h, so the word
 * helpers give the same result whatever the host's byte order. run_program clears IMEM, copies an
 * image to address 0 and starts the interpreter; DMEM keeps what it held, so a test fills it
 * before the call and reads results after it.
 */
#include "microcode_program.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "rsp/memories.h"
#include "test_support/build_path.h"

namespace rsp_test {

std::vector<std::uint8_t> microcode_bytes(const std::string& name) {
    const std::string path = test_support::build_path(RSP_MICROCODE_DIR).string() + "/" + name + ".bin";
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("missing microcode image " + path);
    }
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<std::uint32_t> microcode_words(const std::string& name) {
    const std::vector<std::uint8_t> bytes = microcode_bytes(name);
    // A trailing partial word is dropped: an image of 10 bytes gives 2 words.
    std::vector<std::uint32_t> words(bytes.size() / 4);
    for (std::size_t i = 0; i < words.size(); i++) {
        words[i] = std::uint32_t{bytes[4 * i]} << 24 | std::uint32_t{bytes[4 * i + 1]} << 16 |
                   std::uint32_t{bytes[4 * i + 2]} << 8 | bytes[4 * i + 3];
    }
    return words;
}

void clear_memories() {
    rsp_imem.fill(0);
    rsp_dmem.fill(0);
}

void put_imem_bytes(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    for (std::size_t i = 0; i < bytes.size(); i++) {
        rsp::imem_byte(address + static_cast<std::uint32_t>(i)) = bytes[i];
    }
}

void put_dmem_bytes(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    for (std::size_t i = 0; i < bytes.size(); i++) {
        rsp::dmem_byte(address + static_cast<std::uint32_t>(i)) = bytes[i];
    }
}

std::vector<std::uint8_t> dmem_bytes(std::uint32_t address, std::uint32_t count) {
    std::vector<std::uint8_t> bytes(count);
    for (std::uint32_t i = 0; i < count; i++) {
        bytes[i] = rsp::dmem_byte(address + i);
    }
    return bytes;
}

std::uint32_t dmem_word(std::uint32_t address) {
    const auto b = dmem_bytes(address, 4);
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

void put_dmem_word(std::uint32_t address, std::uint32_t value) {
    put_dmem_bytes(address, {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                             static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
}

void TestRdram::put_words(std::uint32_t physical, const std::vector<std::uint32_t>& words) {
    for (std::size_t i = 0; i < words.size(); i++) {
        for (unsigned b = 0; b < 4; b++) {
            // byte() flips the low two address bits, so the first byte of 0x11223344 at physical 0
            // lands at index 3 and the last at index 0. A write past the span throws through at().
            byte(physical + static_cast<std::uint32_t>(4 * i + b)) =
                static_cast<std::uint8_t>(words[i] >> (24 - 8 * b));
        }
    }
}

std::uint32_t run_program(const std::string& name, TestRdram& rdram, std::uint32_t pc, std::uint64_t limit) {
    // Without this, the tail of a longer earlier program would stay behind a shorter one.
    rsp_imem.fill(0);
    put_imem_bytes(0, microcode_bytes(name));
    return rsp::run_resident(rdram.data(), {.start_pc = pc, .initial_r1 = 0, .instruction_limit = limit});
}

} // namespace rsp_test
