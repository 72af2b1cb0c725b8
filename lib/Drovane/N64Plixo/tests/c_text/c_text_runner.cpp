// Runs the guest functions translated to C text on an RDRAM window and compares every
// result with what qemu-mips computed running the same MIPS code.
#include <plixo/plixo_context.h>
#include <plixo/rdram.h>
#include <test_support/build_path.h>
#include <test_support/guest_elf.h>

#include "cases.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

extern "C" {
// The field order has to match the rows the dump program prints: name, guest address, function.
struct plixo_c_text_function {
    const char* name;
    uint32_t vram;
    plixo_func* function;
};
extern const plixo_c_text_function plixo_c_text_functions[];
extern const unsigned plixo_c_text_function_count;

int32_t section_addresses[1];
int32_t reference_section_addresses[1];
uint32_t base_event_index = 0;

// Finds a function by its exact guest start address. An unknown address ends the process, because
// the caller expects a pointer it can call.
plixo_func* plixo_lookup_function(uint32_t vram) {
    for (unsigned i = 0; i < plixo_c_text_function_count; ++i) {
        if (plixo_c_text_functions[i].vram == vram) {
            return plixo_c_text_functions[i].function;
        }
    }
    std::fprintf(stderr, "no function at 0x%08X\n", vram);
    std::abort();
}
uint64_t cop0_status_read(plixo_context* ctx) {
    // A 32-bit value sits sign-extended in a 64-bit guest register: 0x80000000 reads back as
    // 0xFFFFFFFF80000000.
    return plixo::sign_extend_32(ctx->cop0_status);
}
void cop0_status_write(plixo_context* ctx, uint32_t value) {
    ctx->cop0_status = value;
}
uint32_t get_cop1_cs(void) {
    return 0;
}
void set_cop1_cs(uint32_t) {}
void switch_error(const char* function, uint32_t jump_vram, uint32_t table_vram) {
    std::fprintf(stderr, "Switch-case out of bounds in %s at 0x%08X for jump table at 0x%08X\n", function, jump_vram,
                 table_vram);
    std::abort();
}
void do_break(uint32_t vram) {
    std::fprintf(stderr, "Encountered break at original vram 0x%08X\n", vram);
    std::abort();
}
void pause_self(uint8_t*) {}
void plixo_syscall_handler(uint8_t*, plixo_context*, uint32_t) {}
void plixo_trigger_event(uint8_t*, plixo_context*, uint32_t) {}
}

namespace {

constexpr uint32_t rdram_size = 8 << 20;
// The io block lies 6 MiB into the window and the stack starts at 7 MiB and grows down, which
// leaves it almost 1 MiB before it would reach the block.
constexpr uint32_t io_vram = 0x80600000;
constexpr uint32_t stack_vram = 0x80700000;

class TranslatedCText : public ::testing::Test {
protected:
    // Runs before each test, so every test starts from a zeroed window holding a new copy of the
    // guest image. Translated code reads its data, such as mix_pointer, from there.
    void SetUp() override {
        rdram_.reset(new (std::align_val_t(16)) uint8_t[rdram_size]());
        test_support::place_in_rdram(test_support::read_guest_elf(test_support::build_path(N64PLIXO_C_TEXT_GUEST_ELF)),
                                     rdram_.get());
    }

    // Calls one translated function with the guest convention: $a0 points to the io block and $sp
    // to the stack. Memory is kept between calls within a test; only the eight io words are
    // rewritten.
    std::array<uint32_t, 4> run(const std::string& name, const std::array<uint32_t, 4>& in) {
        uint8_t* rdram = rdram_.get();
        for (uint32_t i = 0; i < 8; ++i) {
            // Clearing io[4..7] keeps the results of the previous case from passing for those of
            // this one.
            plixo::mem_u32(rdram, io_vram + 4 * i) = i < 4 ? in[i] : 0;
        }
        plixo_context ctx;
        plixo_context_init(&ctx);
        ctx.r4 = plixo::sign_extend_32(io_vram);
        ctx.r29 = plixo::sign_extend_32(stack_vram);
        const plixo_c_text_function* entry = nullptr;
        for (unsigned i = 0; i < plixo_c_text_function_count; ++i) {
            if (name == plixo_c_text_functions[i].name) {
                entry = &plixo_c_text_functions[i];
            }
        }
        if (entry == nullptr) {
            ADD_FAILURE() << "not translated: " << name;
            return {};
        }
        entry->function(rdram, &ctx);
        std::array<uint32_t, 4> out{};
        for (uint32_t i = 0; i < 4; ++i) {
            // The results start 16 bytes in, at io[4]; i = 1 reads 0x80600014.
            out[i] = plixo::mem_u32(rdram, io_vram + 16 + 4 * i);
        }
        return out;
    }

    struct AlignedDelete {
        // Memory from the aligned new[] has to go back through the delete[] with the same
        // alignment.
        void operator()(uint8_t* p) const { ::operator delete[](p, std::align_val_t(16)); }
    };
    std::unique_ptr<uint8_t[], AlignedDelete> rdram_;
};

TEST_F(TranslatedCText, MatchesQemuOnEveryCase) {
    const std::filesystem::path reference_path = test_support::build_path(N64PLIXO_C_TEXT_REFERENCE);
    std::ifstream reference_file(reference_path);
    ASSERT_TRUE(reference_file) << reference_path.string();
    std::vector<std::string> reference;
    for (std::string line; std::getline(reference_file, line);) {
        reference.push_back(line);
    }
    // Stops here on a mismatch, since the loop indexes both lists with the same i.
    ASSERT_EQ(reference.size(), C_TEXT_CASE_COUNT);
    for (unsigned i = 0; i < C_TEXT_CASE_COUNT; ++i) {
        const c_text_case& c = c_text_cases[i];
        const auto out = run(c.function, {c.in[0], c.in[1], c.in[2], c.in[3]});
        // The index counts over the whole case list. The first `calls` case, with inputs 4, 9, 0,
        // 0, gives "calls 23: 00000085 00000117 00001132 00000000".
        EXPECT_EQ(fmt::format("{} {}: {:08x} {:08x} {:08x} {:08x}", c.function, i, out[0], out[1], out[2], out[3]),
                  reference[i]);
    }
}

TEST_F(TranslatedCText, DivisionByZeroGivesTheConsolesResult) {
    struct Case {
        std::array<uint32_t, 4> in;
        std::array<uint32_t, 4> lo_hi_ulo_uhi;
    };
    // With a zero divisor hi keeps the dividend; lo is all ones, except for a negative signed
    // dividend, where it is 1. 0x80000000 / -1 overflows and keeps 0x80000000 with remainder 0,
    // while the unsigned division of the same words gives 0 remainder 0x80000000.
    const Case cases[] = {
        {{5, 0, 0, 0}, {0xFFFFFFFF, 5, 0xFFFFFFFF, 5}},
        {{0xFFFFFFFB, 0, 0, 0}, {1, 0xFFFFFFFB, 0xFFFFFFFF, 0xFFFFFFFB}},
        {{0, 0, 0, 0}, {0xFFFFFFFF, 0, 0xFFFFFFFF, 0}},
        {{0x80000000, 0xFFFFFFFF, 0, 0}, {0x80000000, 0, 0, 0x80000000}},
        {{17, 5, 0, 0}, {3, 2, 3, 2}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run("divide_raw", c.in), c.lo_hi_ulo_uhi) << std::hex << c.in[0] << " / " << c.in[1];
    }
}

} // namespace
