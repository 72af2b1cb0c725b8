/*
 * Checks the encoder byte for byte against a reference file: a table of 4-byte code lengths, one
 * per case, then the code of the cases back to back. Each case is emitted into a fresh buffer and
 * compared with its slice, so the file must follow the order of encoder_cases().
 */
#include "encoder_cases.h"

#include <test_support/build_path.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

std::string bytes_text(const uint8_t* p, std::size_t n) {
    std::string s;
    // Two hex digits, a space and the terminator.
    char b[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X ", p[i]);
        s += b;
    }
    return s;
}

TEST(X86Encoder, EveryFormMatchesGnuAs) {
    const std::filesystem::path path = test_support::build_path(JIT_ENCODER_CASES);
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path.string();
    const std::vector<uint8_t> reference((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto cases = jit::x86::cases::encoder_cases();
    // The loop copies lengths unchecked, so the whole table must be there: 10 cases need 40 bytes.
    ASSERT_GE(reference.size(), 4 * cases.size());

    std::size_t code_at = 4 * cases.size();
    int mismatches = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        uint32_t length;
        std::memcpy(&length, reference.data() + 4 * i, 4);
        ASSERT_LE(code_at + length, reference.size());
        jit::CodeBuffer ours;
        jit::x86::Encoder encoder(ours);
        cases[i].emit(encoder);
        if (ours.size() != length || std::memcmp(ours.data(), reference.data() + code_at, length) != 0) {
            ADD_FAILURE() << cases[i].text << "\n  as:   " << bytes_text(reference.data() + code_at, length)
                          << "\n  ours: " << bytes_text(ours.data(), ours.size());
            if (++mismatches > 20) {
                break;
            }
        }
        // Steps by the reference's length, so a wrong encoding of ours doesn't shift later
        // comparisons.
        code_at += length;
    }
    EXPECT_EQ(code_at, reference.size());
}

} // namespace
